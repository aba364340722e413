# Run by `cmake --install` (and by cpack): writes the files that name
# installed paths, with the prefix of this install, and installs them.
# The variables come from packaging/CMakeLists.txt.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(launcher "${prefix}/${DORVEL_LIBEXEC_DIR}/start-from-menu")
set(samples "${prefix}/${DORVEL_SAMPLES_DIR}")
set(header "${prefix}/${DORVEL_INCLUDE_DIR}/dorvel/httpext.h")
set(includedir "${prefix}/${DORVEL_INCLUDE_DIR}")

# A folder of this destination's own: two installs may run at once.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(DORVEL_WORK_DIR "${DORVEL_WORK_DIR}/${destination}")
file(MAKE_DIRECTORY "${DORVEL_WORK_DIR}")
foreach(file dorvel-server.desktop dorvel-isapi.pc dorvel-server.1 start-from-menu)
  configure_file("${DORVEL_SOURCE_DIR}/${file}.in" "${DORVEL_WORK_DIR}/${file}" @ONLY)
endforeach()
execute_process(COMMAND gzip -9nf "${DORVEL_WORK_DIR}/dorvel-server.1" COMMAND_ERROR_IS_FATAL ANY)

file(INSTALL DESTINATION "${prefix}/${DORVEL_DATA_ROOT}/applications" TYPE FILE
  FILES "${DORVEL_WORK_DIR}/dorvel-server.desktop")
file(INSTALL DESTINATION "${prefix}/${DORVEL_DATA_ROOT}/pkgconfig" TYPE FILE
  FILES "${DORVEL_WORK_DIR}/dorvel-isapi.pc")
file(INSTALL DESTINATION "${prefix}/${DORVEL_MAN_DIR}/man1" TYPE FILE
  FILES "${DORVEL_WORK_DIR}/dorvel-server.1.gz")
file(INSTALL DESTINATION "${prefix}/${DORVEL_LIBEXEC_DIR}" TYPE PROGRAM
  FILES "${DORVEL_WORK_DIR}/start-from-menu")

# The built samples beside their sources, as relative links.
foreach(sample IN LISTS DORVEL_SAMPLES)
  set(link "$ENV{DESTDIR}${samples}/${sample}.dll")
  file(REMOVE "${link}")
  file(CREATE_LINK "${DORVEL_SAMPLES_LINK_TARGET}/${sample}.dll" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
endforeach()
