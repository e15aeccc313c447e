# Runs at install time, so the paths follow the prefix the install really
# uses (cmake --install --prefix, or the package's /opt/lumbrelle).
#
# The staged layout goes under the prefix; the desktop entry, the icon and
# the two configuration files go where the desktop and the program look for
# them: the system's share and /etc/xdg for a prefix below /opt (shared
# hierarchies such as /usr were refused before this runs), else below the
# prefix itself (then add <prefix>/share to XDG_DATA_DIRS and
# <prefix>/etc/xdg to XDG_CONFIG_DIRS).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix MATCHES "^/opt/")
    set(datadir "/usr/share")
    set(xdgconfdir "/etc/xdg")
else()
    set(datadir "${prefix}/share")
    set(xdgconfdir "${prefix}/etc/xdg")
endif()

set(LUMBRELLE_BINDIR "${prefix}/bin")
set(LUMBRELLE_EXEC "${prefix}/bin/lumbrelle")
set(generated "${LUMBRELLE_PACKAGING_BINARY_DIR}/install")
file(MAKE_DIRECTORY "${generated}")
configure_file("${LUMBRELLE_PACKAGING_SOURCE_DIR}/lumbrelle.desktop.in" "${generated}/lumbrelle.desktop" @ONLY)

# The registration of the help viewer, the way the classes store keeps it:
# key CLSID/{adb880a6-...}/InprocServer32, unnamed default value.
file(WRITE "${generated}/classes.conf"
    "[CLSID]\n%7Badb880a6-d8ff-11cf-9377-00aa003b7a11%7D\\InprocServer32\\Default=${prefix}/lib/lumbrelle/hhctrl.ocx\n")
# The installation path, for every user of the machine.
file(WRITE "${generated}/Lumbrelle.conf" "[Settings]\nAppPath=${prefix}\n")

file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${generated}/lumbrelle.desktop")
file(INSTALL DESTINATION "${datadir}/icons/hicolor/48x48/apps" TYPE FILE
     RENAME lumbrelle.png FILES "${LUMBRELLE_PACKAGING_SOURCE_DIR}/lumbrelle-48.png")
file(INSTALL DESTINATION "${datadir}/icons/hicolor/256x256/apps" TYPE FILE
     RENAME lumbrelle.png FILES "${LUMBRELLE_PACKAGING_SOURCE_DIR}/lumbrelle-256.png")
# Compressed as Debian keeps them: the highest level, and no name or time
# in the header, so that the same input gives the same package.
find_program(gzip_program gzip)
if(NOT gzip_program)
    message(FATAL_ERROR "gzip was not found; it compresses the manual pages and the changelog")
endif()
function(lumbrelle_gzip source target)
    execute_process(COMMAND "${gzip_program}" -9n -c "${source}"
                    OUTPUT_FILE "${target}" RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip ${source}: ${error}")
    endif()
endfunction()

# The manual pages of the window and of the command-line programs, where man
# looks for them.
file(MAKE_DIRECTORY "${generated}/man1")
set(manpages "")
foreach(page lumbrelle lumbrelle-send lumbrelle-listen)
    lumbrelle_gzip("${LUMBRELLE_PACKAGING_SOURCE_DIR}/../docs/man/${page}.1" "${generated}/man1/${page}.1.gz")
    list(APPEND manpages "${generated}/man1/${page}.1.gz")
endforeach()
file(INSTALL DESTINATION "${datadir}/man/man1" TYPE FILE FILES ${manpages})

# The licence (the agreement the About window shows) and the changelog, where
# Debian keeps a package's documents; and the reason the package lives below
# /opt, for Debian's package checker.
configure_file("${LUMBRELLE_PACKAGING_SOURCE_DIR}/changelog.in" "${generated}/changelog" @ONLY)
lumbrelle_gzip("${generated}/changelog" "${generated}/changelog.gz")
file(INSTALL DESTINATION "${datadir}/doc/lumbrelle" TYPE FILE
     FILES "${LUMBRELLE_PACKAGING_SOURCE_DIR}/copyright" "${generated}/changelog.gz")
file(INSTALL DESTINATION "${datadir}/lintian/overrides" TYPE FILE
     RENAME lumbrelle FILES "${LUMBRELLE_PACKAGING_SOURCE_DIR}/lintian-overrides")
file(INSTALL DESTINATION "${xdgconfdir}" TYPE FILE FILES "${generated}/classes.conf")
file(INSTALL DESTINATION "${xdgconfdir}/quorvex" TYPE FILE FILES "${generated}/Lumbrelle.conf")

# A program under /opt is started by name through a link in /usr/bin.
if(prefix MATCHES "^/opt/")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/bin")
    foreach(program lumbrelle lumbrelle-send lumbrelle-listen)
        file(CREATE_LINK "${prefix}/bin/${program}" "$ENV{DESTDIR}/usr/bin/${program}" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES "/usr/bin/${program}")
    endforeach()
endif()
