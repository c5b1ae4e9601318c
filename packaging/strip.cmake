# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) over the staged files before it builds the package:
# strips the programs as dh_strip does, of their symbols and of the .comment and .note sections
# (compiler version strings and notes a package need not carry).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
  message(FATAL_ERROR "strip.cmake: no program under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_PC_STRIP}" --remove-section=.comment --remove-section=.note
    "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
