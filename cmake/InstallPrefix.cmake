# Where `cmake --install` puts the program: a folder of its own, /opt/lumbrelle
# unless another is given. Shared hierarchies are refused (RefusedPrefix.cmake
# says why), at configure time and again when installing, before anything is
# written: this file must be included before any install rule is declared.
include(${CMAKE_CURRENT_LIST_DIR}/RefusedPrefix.cmake)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/opt/lumbrelle" CACHE PATH "Installation prefix" FORCE)
endif()

lumbrelle_refused_prefix("${CMAKE_INSTALL_PREFIX}" lumbrelle_prefix_refusal)
if(lumbrelle_prefix_refusal)
    message(FATAL_ERROR "${lumbrelle_prefix_refusal}")
endif()

install(CODE "
    include(\"${CMAKE_CURRENT_LIST_DIR}/RefusedPrefix.cmake\")
    lumbrelle_refused_prefix(\"\${CMAKE_INSTALL_PREFIX}\" refusal)
    if(refusal)
        message(FATAL_ERROR \"\${refusal}\")
    endif()
")
