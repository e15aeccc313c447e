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
# The command-line programs' manual pages, where man looks for them.
file(INSTALL DESTINATION "${datadir}/man/man1" TYPE FILE
     FILES "${LUMBRELLE_PACKAGING_SOURCE_DIR}/../docs/man/lumbrelle-send.1")
file(INSTALL DESTINATION "${xdgconfdir}" TYPE FILE FILES "${generated}/classes.conf")
file(INSTALL DESTINATION "${xdgconfdir}/quorvex" TYPE FILE FILES "${generated}/Lumbrelle.conf")

# The command-line programs' manual pages, where man looks for them.
file(INSTALL DESTINATION "${datadir}/man/man1" TYPE FILE
     FILES "${LUMBRELLE_PACKAGING_SOURCE_DIR}/man/lumbrelle-listen.1")

# A program under /opt is started by name through a link in /usr/bin.
if(prefix MATCHES "^/opt/")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/bin")
    foreach(program lumbrelle lumbrelle-send lumbrelle-listen)
        file(CREATE_LINK "${prefix}/bin/${program}" "$ENV{DESTDIR}/usr/bin/${program}" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES "/usr/bin/${program}")
    endforeach()
endif()
