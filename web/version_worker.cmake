# Writes the service worker into the site with the hash of the site's
# files as its cache's name. Arguments: SOURCE (sw.js), SITE (the folder).
set(hashed "")
foreach(name index.html app.js style.css korbo.js korbo.wasm icon.svg manifest.webmanifest)
  file(SHA256 ${SITE}/${name} one)
  string(APPEND hashed ${one})
endforeach()
string(SHA256 hash "${hashed}")
string(SUBSTRING ${hash} 0 16 hash)
file(READ ${SOURCE} worker)
string(REPLACE "@SITE_HASH@" ${hash} worker "${worker}")
file(WRITE ${SITE}/sw.js "${worker}")
