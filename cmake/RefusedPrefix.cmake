# lumbrelle_refused_prefix(<prefix> <out-var>): sets <out-var> to the reason
# when <prefix> is a shared hierarchy Lumbrelle must not be installed into,
# else to the empty text. Read at configure time and again by the install
# script, where --prefix may name another folder than the configured one.
#
# The program keeps its files together below one folder of its own and finds
# them there through AppPath: bin/ (the program and its header animation),
# help/ and lib/lumbrelle/. Under a shared hierarchy those names collide with
# the system's (an animation in /usr/bin, a folder /usr/help), so such
# prefixes are refused rather than scattered; the package installs into
# /opt/lumbrelle and links the command into /usr/bin.
function(lumbrelle_refused_prefix prefix out)
    cmake_path(NORMAL_PATH prefix)
    string(REGEX REPLACE "/+$" "" folder "${prefix}")
    if(folder STREQUAL "")
        set(folder "/")
    endif()
    set(shared "/" "/usr" "/usr/local" "/opt")
    if(DEFINED ENV{HOME})
        list(APPEND shared "$ENV{HOME}/.local")
    endif()
    # list(FIND), not IN_LIST: install scripts run with the old policies.
    list(FIND shared "${folder}" index)
    if(index GREATER -1)
        set(${out} "Refusing the installation prefix \"${folder}\": Lumbrelle keeps its program, \
header animation and help together in a folder of its own (bin/, help/, lib/lumbrelle/), and in \
a shared hierarchy they would land in places that belong to the system, such as \
${folder}/bin/quorvex.avi and ${folder}/help. Install into a folder of its own instead, for \
example --prefix /opt/lumbrelle (the default), or build and install the Debian package \
(target lumbrelle_deb), which also puts a lumbrelle command into /usr/bin." PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()
