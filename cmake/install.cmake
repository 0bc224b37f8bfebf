# make install (cmake --install): the program folder under <prefix>/lib/corv-file-recovery (the
# program, its companions, config.ini and the language files, as build/bin holds them), a link
# in <prefix>/bin, the desktop menu's entry and icon, and the polkit action that lets the entry
# start the program with root rights through pkexec. polkit reads actions only from its own
# folder, so the policy goes there whatever the prefix (DESTDIR is honoured for every file).
set(CORV_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions" CACHE PATH "where polkit reads its actions")
set(CORV_INSTALL_FOLDER "lib/corv-file-recovery")

set(CORV_INSTALLED_PROGRAMS corv-file-recovery)
foreach(companion tool Extract Player Player1)
  if(TARGET ${companion})
    list(APPEND CORV_INSTALLED_PROGRAMS ${companion})
  endif()
endforeach()
install(TARGETS ${CORV_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CORV_INSTALL_FOLDER})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/services/program_files/
        DESTINATION ${CORV_INSTALL_FOLDER} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The entry and the policy name the installed program by its full path, known only at install
# time (cmake --install --prefix may differ from the configured prefix).
set(CORV_DESKTOP_STAGE ${CMAKE_BINARY_DIR}/desktop)
install(CODE "
  set(CORV_PROGRAM_PATH \"\${CMAKE_INSTALL_PREFIX}/${CORV_INSTALL_FOLDER}/corv-file-recovery\")
  configure_file(\"${CMAKE_SOURCE_DIR}/desktop/corv-file-recovery.desktop.in\"
                 \"${CORV_DESKTOP_STAGE}/corv-file-recovery.desktop\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/desktop/com.corvanta.filerecovery.policy.in\"
                 \"${CORV_DESKTOP_STAGE}/com.corvanta.filerecovery.policy\" @ONLY)
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK \"../${CORV_INSTALL_FOLDER}/corv-file-recovery\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/corv-file-recovery\" SYMBOLIC)
")
install(FILES ${CORV_DESKTOP_STAGE}/corv-file-recovery.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/corv-file-recovery.png
        DESTINATION share/icons/hicolor/256x256/apps)
install(FILES ${CORV_DESKTOP_STAGE}/com.corvanta.filerecovery.policy
        DESTINATION ${CORV_POLKIT_ACTIONS_DIR})
