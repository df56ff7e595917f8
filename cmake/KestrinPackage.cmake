# What a desktop needs besides the programs (launcher entry, icons, AppStream metainfo, manual
# pages, shell completion, package documentation) and the Debian packages CPack makes of it all.
# Included after the layers, whose folders install the programs themselves.
set(KESTRIN_APP_ID com.kestrin.Kestrin)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)

install(FILES ${packaging}/${KESTRIN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${KESTRIN_COMPONENT})
install(FILES ${packaging}/${KESTRIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${KESTRIN_COMPONENT})
install(FILES ${packaging}/icons/${KESTRIN_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT ${KESTRIN_COMPONENT})
install(FILES ${packaging}/completion/kestrin-host ${packaging}/completion/kestrin-account
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT ${KESTRIN_COMPONENT})

set(desktop_outputs)

# PNG icons for the menus and docks that take no SVG, drawn from the SVG by libvips.
find_program(KESTRIN_VIPS vips REQUIRED)
foreach(size 16 24 32 48 64 128 256)
  set(png ${generated}/icons/${size}x${size}/${KESTRIN_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    # The SVG is drawn 256 pixels wide: scale it to the size on load, which stays sharp.
    COMMAND ${KESTRIN_VIPS} thumbnail ${packaging}/icons/${KESTRIN_APP_ID}.svg ${png} ${size}
    DEPENDS ${packaging}/icons/${KESTRIN_APP_ID}.svg
    VERBATIM)
  list(APPEND desktop_outputs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT ${KESTRIN_COMPONENT})
endforeach()

# Manual pages from each program's --help.
find_program(KESTRIN_HELP2MAN help2man REQUIRED)
find_program(KESTRIN_GZIP gzip REQUIRED)
function(kestrin_manual_page program component summary)
  set(page ${generated}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/man
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${KESTRIN_HELP2MAN} --no-info --no-discard-stderr
            --version-string=${PROJECT_VERSION} --name=${summary} --output=${page}
            $<TARGET_FILE:${program}>
    # -n: no time stamp in the archive, so that equal pages give equal packages.
    COMMAND ${KESTRIN_GZIP} -9nf ${page}
    DEPENDS ${program}
    VERBATIM)
  set(desktop_outputs ${desktop_outputs} ${page}.gz PARENT_SCOPE)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
kestrin_manual_page(kestrin-host ${KESTRIN_COMPONENT}
  "photo library that exports through the Kestrin plug-in")
kestrin_manual_page(kestrin-account ${KESTRIN_COMPONENT}
  "log the Kestrin plug-in in to SmugMug and manage its accounts")
kestrin_manual_page(kestrin-standin ${KESTRIN_STANDIN_COMPONENT}
  "local stand-in of the SmugMug service for tests and demos")

# Each package's copyright and changelog, where Debian looks for them.
set(doc_packages kestrin kestrin-standin)
set(doc_components ${KESTRIN_COMPONENT} ${KESTRIN_STANDIN_COMPONENT})
foreach(package component IN ZIP_LISTS doc_packages doc_components)
  set(KESTRIN_DEB_PACKAGE ${package})
  configure_file(${packaging}/changelog.in ${generated}/doc/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${generated}/doc/${package}/changelog.gz
    COMMAND ${KESTRIN_GZIP} -9nkf ${generated}/doc/${package}/changelog
    DEPENDS ${generated}/doc/${package}/changelog
    VERBATIM)
  list(APPEND desktop_outputs ${generated}/doc/${package}/changelog.gz)
  install(FILES ${packaging}/copyright ${generated}/doc/${package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

add_custom_target(kestrin_desktop_files ALL DEPENDS ${desktop_outputs})

# cpack -G DEB: "kestrin" (the programs and the plug-in) and "kestrin-standin". CPack indents the
# descriptions' lines and marks their empty lines itself.
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "The Kestrin developers")
set(CPACK_PACKAGE_CONTACT "The Kestrin developers <maintainers@kestrin.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${KESTRIN_COMPONENT} ${KESTRIN_STANDIN_COMPONENT})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kestrin)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
# Qt finds its display plug-ins at run time, so no library link names them; libcurl reads the
# system's certificate authorities from ca-certificates, which it only recommends, and without
# them every HTTPS call fails; web pages open through xdg-open.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | kwalletmanager")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
  "photo library that uploads to SmugMug
Kestrin keeps a small library of photos and uploads them to a SmugMug
account through its export plug-in. It builds each photo's caption, title
and keywords from its metadata, skips photos unchanged since their last
upload, replaces earlier uploads, shrinks photos above the account's limit
and retries failed transfers.

The package holds kestrin-host (the library window and a command-line
export), kestrin-account (logins from a terminal) and the plug-in bundle.")

set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME kestrin-standin)
set(CPACK_DEBIAN_STANDIN_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_STANDIN_DESCRIPTION
  "local stand-in of the SmugMug service for testing Kestrin
kestrin-standin plays the SmugMug service on the loopback interface: OAuth
logins, the JSON API the Kestrin plug-in calls and the upload host, over
HTTP and HTTPS, with injected faults and a record of the requests it got.

Users of Kestrin do not need it; it serves tests, benchmarks and demos.")
include(CPack)

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
