# Writes the service worker into the site: the list of the page's files
# (FILES, files.txt, with the module's korbo.js and korbo.wasm) for it to
# cache, and the hash of their bytes as its cache's name. Arguments:
# SOURCE (sw.js), SITE (the folder), FILES.
file(STRINGS ${FILES} listed REGEX "^[^#]")
list(APPEND listed korbo.js korbo.wasm)
set(hashed "")
set(names "")
foreach(name ${listed})
  file(SHA256 ${SITE}/${name} one)
  string(APPEND hashed ${one})
  string(APPEND names "'${name}', ")
endforeach()
string(SHA256 hash "${hashed}")
string(SUBSTRING ${hash} 0 16 hash)
file(READ ${SOURCE} worker)
string(REPLACE "@SITE_HASH@" ${hash} worker "${worker}")
string(REPLACE "'__PAGE_FILES__'" "${names}'./'" worker "${worker}")
file(WRITE ${SITE}/sw.js "${worker}")
