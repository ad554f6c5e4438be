# Installation, with the window or without it.
#
# The programs and their helper programs live together in a private
# directory, since they look for deltree and xcopy beside themselves first
# and those must not shadow anything on the user's search path; bin/velmar
# and bin/velmar-cli are relative links into it (a program's directory is
# that of /proc/self/exe, links resolved). xcopy32 is xcopy under the name
# the delete-and-copy-all mode starts: a link beside it. The help and licence
# texts lie in the doc directory with the copyright file, the changelog and an
# example setup.def; beside the window, where its Help and License buttons
# look, are links to them.
include(GNUInstallDirs)
set(VELMAR_PRIVATE_DIR lib/velmar)
set(VELMAR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velmar)

set(velmar_programs velmar-cli)
if(TARGET velmar)
  list(PREPEND velmar_programs velmar)
endif()
foreach(program ${velmar_programs} deltree xcopy)
  install(TARGETS ${program} RUNTIME DESTINATION ${VELMAR_PRIVATE_DIR})
endforeach()

# A relative symbolic link LINK (below the prefix) to TARGET, listed in the
# install manifest like any installed file, so that uninstalling removes it.
function(velmar_install_link target link)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(dir \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${link} -> ${target}\")
    file(CREATE_LINK ${target} \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  ")
endfunction()
foreach(program ${velmar_programs})
  velmar_install_link(../${VELMAR_PRIVATE_DIR}/${program} ${CMAKE_INSTALL_BINDIR}/${program})
endforeach()
velmar_install_link(xcopy ${VELMAR_PRIVATE_DIR}/xcopy32)

# Manual pages and the changelog, compressed as Debian wants them; -n keeps
# the name and time out of the gzip header, so a rebuild is byte for byte
# the same.
set(velmar_gz_files)
function(velmar_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}")
  set_property(GLOBAL APPEND PROPERTY velmar_gz_files ${output})
endfunction()
set(gz_dir ${CMAKE_BINARY_DIR}/share)
foreach(program ${velmar_programs})
  velmar_gzip(${PROJECT_SOURCE_DIR}/docs/${program}.1 ${gz_dir}/${program}.1.gz)
  install(FILES ${gz_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
velmar_gzip(${PROJECT_SOURCE_DIR}/docs/changelog ${gz_dir}/changelog.gz)
get_property(gz_files GLOBAL PROPERTY velmar_gz_files)
add_custom_target(velmar_docs ALL DEPENDS ${gz_files})

set(velmar_texts readme liesmich license lizenz)
list(TRANSFORM velmar_texts PREPEND ${PROJECT_SOURCE_DIR}/resources/text/)
list(TRANSFORM velmar_texts APPEND .TXT)
install(FILES ${velmar_texts} ${PROJECT_SOURCE_DIR}/docs/copyright ${gz_dir}/changelog.gz
        DESTINATION ${VELMAR_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/setup.def DESTINATION ${VELMAR_DOC_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/velmar-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The user units of the schedules (velmar-cli(1), SCHEDULES): lib/systemd/user
# of the prefix, where the user's systemd looks for /usr and /usr/local alike.
install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/velmar-sync@.service
              ${PROJECT_SOURCE_DIR}/resources/systemd/velmar-sync@.timer
              ${PROJECT_SOURCE_DIR}/resources/systemd/velmar-watch@.service
        DESTINATION lib/systemd/user)

if(TARGET velmar)
  # From lib/velmar the doc directory is ../../share/doc/velmar.
  foreach(text readme liesmich license lizenz)
    velmar_install_link(../../${VELMAR_DOC_DIR}/${text}.TXT ${VELMAR_PRIVATE_DIR}/${text}.TXT)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/velmar.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/io.github.velmar.velmar.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${VELMAR_ICON_PNG} DESTINATION ${icons}/32x32/apps)
  foreach(size ${VELMAR_ICON_SIZES})
    install(FILES ${VELMAR_ICON_DIR}/${size}x${size}/velmar.png DESTINATION ${icons}/${size}x${size}/apps)
  endforeach()
  install(FILES ${VELMAR_ICON_SVG} DESTINATION ${icons}/scalable/apps)
endif()
