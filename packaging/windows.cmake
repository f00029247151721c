# The Windows download: the three programs, a short README for Windows,
# the licence and the manual pages as plain text in their Windows
# versions, installed into one folder that scripts/release zips. The pages are formatted by the build
# machine's man; every text has Windows line ends.
find_program(KORBO_MAN man REQUIRED)
find_program(KORBO_BASH bash REQUIRED)
foreach(page kalvars dekorbo korbolink)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/${page}.txt)
  add_custom_command(OUTPUT ${text}
    COMMAND ${KORBO_BASH} ${PROJECT_SOURCE_DIR}/packaging/man_to_text.sh
            ${PROJECT_SOURCE_DIR}/man/${page}.1 ${text}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/packaging/man_to_text.sh)
  list(APPEND manual_texts ${text})
endforeach()

# The README and the licence, with Windows line ends.
foreach(text README-windows.txt:README.txt LICENSE:LICENSE.txt)
  string(REPLACE ":" ";" names ${text})
  list(GET names 0 from)
  list(GET names 1 to)
  if(from STREQUAL "LICENSE")
    set(from ${PROJECT_SOURCE_DIR}/LICENSE)
  else()
    set(from ${PROJECT_SOURCE_DIR}/packaging/${from})
  endif()
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${to}
    COMMAND ${KORBO_BASH} ${PROJECT_SOURCE_DIR}/packaging/to_crlf.sh
            ${from} ${CMAKE_CURRENT_BINARY_DIR}/${to}
    DEPENDS ${from} ${PROJECT_SOURCE_DIR}/packaging/to_crlf.sh)
  list(APPEND manual_texts ${CMAKE_CURRENT_BINARY_DIR}/${to})
endforeach()
add_custom_target(manual_texts ALL DEPENDS ${manual_texts})

install(TARGETS kalvars dekorbo korbolink RUNTIME DESTINATION .)
install(FILES ${manual_texts} DESTINATION .)
