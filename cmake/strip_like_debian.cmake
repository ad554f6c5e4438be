# Run by CPack on the staged tree before it is packed: the programs are
# stripped as dh_strip strips them, without the .comment and .note sections
# that plain strip leaves.
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/velmar/*)
foreach(program ${programs})
  if(IS_SYMLINK ${program} OR IS_DIRECTORY ${program})
    continue()
  endif()
  file(READ ${program} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_VELMAR_STRIP} --remove-section=.comment --remove-section=.note
                            ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
