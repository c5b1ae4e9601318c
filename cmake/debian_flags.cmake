# The compiler and linker flags of a Debian package build: dpkg-buildflags' CFLAGS, CXXFLAGS and
# LDFLAGS with bindnow hardening (-Wl,-z,now), and the preprocessor flags (-D_FORTIFY_SOURCE=2)
# with the compiler's, as debhelper passes them (CMake reads no CPPFLAGS). Included before
# project(), so the flags are the tree's from its first configure; set again on every configure,
# so the tree always has what dpkg-buildflags gives now. dpkg-buildflags maps the source folder
# to "." (-ffile-prefix-map), which it takes from its working folder.
find_program(PC_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT PC_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "PC_DEBIAN_FLAGS needs dpkg-buildflags (package dpkg-dev): scripts/deps.sh installs it")
endif()

function(pc_debian_flag name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow
      ${PC_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (${status})")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

pc_debian_flag(CPPFLAGS pc_cppflags)
pc_debian_flag(CFLAGS pc_cflags)
pc_debian_flag(CXXFLAGS pc_cxxflags)
pc_debian_flag(LDFLAGS pc_ldflags)
if(NOT " ${pc_ldflags} " MATCHES " -Wl,-z,now ")
  message(FATAL_ERROR "dpkg-buildflags gave no -Wl,-z,now: ${pc_ldflags}")
endif()
set(CMAKE_C_FLAGS "${pc_cflags} ${pc_cppflags}" CACHE STRING "dpkg-buildflags' CFLAGS and CPPFLAGS" FORCE)
set(CMAKE_CXX_FLAGS "${pc_cxxflags} ${pc_cppflags}" CACHE STRING "dpkg-buildflags' CXXFLAGS and CPPFLAGS" FORCE)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "${pc_ldflags}" CACHE STRING "dpkg-buildflags' LDFLAGS" FORCE)
endforeach()
