# The Windows download: the three programs, the README, the licence and the
# manual pages as plain text, in one ZIP made by CPack. The pages are
# formatted by the build machine's man, with Windows line ends.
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
add_custom_target(manual_texts ALL DEPENDS ${manual_texts})

install(TARGETS kalvars dekorbo korbolink RUNTIME DESTINATION .)
install(FILES ${manual_texts} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korbo-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korbo-tools-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
