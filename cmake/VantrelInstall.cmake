# The install step: an installation directory of the Tessmar family (the ad filter module, the
# suite's settings module and trust verifier, and the verifier's manifest of trusted hashes), plus
# the default rules. Writing the registry that names the directory is left to
# scripts/install-linux.sh and scripts/install-win32.sh, which run this step first.
# The folder under the prefix that receives the modules: PREFIX/lib/vantrel on Linux (with the data
# in PREFIX/share/vantrel, the XDG layout), PREFIX/tessmar on Windows.
if(WIN32)
  set(VANTREL_INSTALL_APP_DIR "tessmar")
else()
  set(VANTREL_INSTALL_APP_DIR "lib/vantrel")
endif()

install(TARGETS vantrel_adblock suite_kv_set suite_kv_vr_trst
  RUNTIME DESTINATION ${VANTREL_INSTALL_APP_DIR}
  LIBRARY DESTINATION ${VANTREL_INSTALL_APP_DIR}
  ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/data/default-rules.reg DESTINATION share/vantrel)
# The default lists as the default rules were made from them: the first copies the lists' updates
# start from (share/vantrel/lists/NAME.txt beside bin/vantrel).
foreach(list easylist:easylist-20260714 easyprivacy:easyprivacy-20251031)
  string(REPLACE ":" ";" parts ${list})
  list(GET parts 0 name)
  list(GET parts 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lists/${file}.txt DESTINATION share/vantrel/lists RENAME ${name}.txt)
  # The same place in the build tree, for the command run from bin/ there.
  configure_file(${PROJECT_SOURCE_DIR}/data/lists/${file}.txt ${CMAKE_BINARY_DIR}/share/vantrel/lists/${name}.txt COPYONLY)
endforeach()

# The manifest is made from the files as installed, in sha256sum's format.
install(CODE "set(VANTREL_INSTALLED_MODULES \"$<TARGET_FILE_NAME:vantrel_adblock>;kvSet.dll;kvVrTrst.dll\")")
install(CODE "set(VANTREL_INSTALL_APP_DIR \"${VANTREL_INSTALL_APP_DIR}\")")
install(CODE [[
  set(app_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VANTREL_INSTALL_APP_DIR}")
  set(manifest "")
  foreach(name IN LISTS VANTREL_INSTALLED_MODULES)
    file(SHA256 "${app_dir}/${name}" hash)
    string(APPEND manifest "${hash}  ${name}\n")
  endforeach()
  message(STATUS "Writing: ${app_dir}/trusted-modules.sha256")
  file(WRITE "${app_dir}/trusted-modules.sha256" "${manifest}")
]])
