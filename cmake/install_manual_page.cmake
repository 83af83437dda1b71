# Run by `cmake --install`: makes the manual page for the prefix of this install (given with
# --prefix only now, long after the build was configured), so that it names the README
# where this install puts it, and installs it.
#
# Set by the caller: QZ_PAGE_SOURCE (doc/qz.1.in), QZ_PAGE_STAGING (a directory of the
# build), QZ_PAGE_VERSION, QZ_PAGE_DOCDIR and QZ_PAGE_MANDIR (as GNUInstallDirs gave them:
# relative to the prefix, or absolute).

foreach(kind DOCDIR MANDIR)
    if(IS_ABSOLUTE "${QZ_PAGE_${kind}}")
        set(QZ_PAGE_FULL_${kind} "${QZ_PAGE_${kind}}")
    else()
        set(QZ_PAGE_FULL_${kind} "${CMAKE_INSTALL_PREFIX}/${QZ_PAGE_${kind}}")
    endif()
endforeach()

# The names the page's source uses.
set(PROJECT_VERSION "${QZ_PAGE_VERSION}")
set(CMAKE_INSTALL_FULL_DOCDIR "${QZ_PAGE_FULL_DOCDIR}")
# One staged page per prefix, so that installs to two prefixes never share one.
string(MD5 QZ_PAGE_KEY "${CMAKE_INSTALL_PREFIX}")
set(QZ_PAGE_STAGED "${QZ_PAGE_STAGING}/qz-${QZ_PAGE_KEY}.1")
configure_file("${QZ_PAGE_SOURCE}" "${QZ_PAGE_STAGED}" @ONLY)
# file(INSTALL) puts DESTDIR in front and records the file in the install manifest.
file(INSTALL DESTINATION "${QZ_PAGE_FULL_MANDIR}/man1" TYPE FILE RENAME qz.1
     FILES "${QZ_PAGE_STAGED}")
