// The page's service worker: after the first visit the site works offline.
// The cache is named after the build (the hash of the site's files, put in
// by the build), so that a new build replaces the old files at once.
const cacheName = 'korbo-@SITE_HASH@';
// The page's files (files.txt, with the module's), put in by the build.
const files = ['__PAGE_FILES__'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== cacheName).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The site's own files from the cache, the rest from the network.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET' || new URL(event.request.url).origin !== self.location.origin) return;
  event.respondWith(caches.match(event.request, { ignoreSearch: true })
    .then((cached) => cached ?? fetch(event.request)));
});
