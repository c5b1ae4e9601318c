# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) over the staged files before it builds the package:
# strips the programs and the tool's modules as dh_strip does, of their symbols (a module keeps
# those it exports: --strip-unneeded) and of the .comment and .note sections (compiler version
# strings and notes a package need not carry).
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
file(GLOB_RECURSE modules "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.so")
if(NOT programs OR NOT modules)
  message(FATAL_ERROR "strip.cmake: no program or module under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_PC_STRIP}" --remove-section=.comment --remove-section=.note
    "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(module IN LISTS modules)
  execute_process(COMMAND "${CPACK_PC_STRIP}" --remove-section=.comment --remove-section=.note
    --strip-unneeded "${module}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
