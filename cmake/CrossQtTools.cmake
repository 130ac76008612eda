# Qt's package files in a target sysroot name the target's own moc, uic and rcc, which the
# build machine cannot run. When cross-compiling, point those tools at the build machine's.
if(NOT CMAKE_CROSSCOMPILING)
    return()
endif()

set(CLIPVIEW_HOST_QT_BINDIR "/usr/lib/qt${QT_VERSION_MAJOR}/bin" CACHE PATH
    "Folder holding the build machine's moc, uic and rcc")
if(QT_VERSION_MAJOR EQUAL 6)
    set(CLIPVIEW_HOST_QT_BINDIR "/usr/lib/qt6/libexec" CACHE PATH "" FORCE)
endif()

foreach(tool moc uic rcc)
    set(target Qt${QT_VERSION_MAJOR}::${tool})
    set(path "${CLIPVIEW_HOST_QT_BINDIR}/${tool}")
    if(TARGET ${target} AND EXISTS "${path}")
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${path}")
        foreach(config RELEASE DEBUG RELWITHDEBINFO MINSIZEREL NOCONFIG)
            set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${config} "${path}")
        endforeach()
    elseif(TARGET ${target})
        message(FATAL_ERROR "Cross build needs the build machine's ${tool} at ${path}")
    endif()
endforeach()
