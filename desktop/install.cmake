# Installing the application under a prefix:
#   bin/halvex-nembrel-desktop, with bin/halvex-media-backend beside it, where the shell starts it;
#   lib/Halvex Nembrel/, the shell's resource folder, whose ffmpeg/ folder the shell hands the backend as
#     the first place to look for ffmpeg and ffprobe (it holds them only when they are bundled; without
#     them the backend finds the system's on PATH);
#   lib/halvex-nembrel/, the installed backend's project root;
#   share/applications/com.halvex.nembrel.desktop and the icons in the hicolor theme.
# The folders are fixed names rather than GNUInstallDirs' multiarch ones: both programs find their
# folders from bin/ as ../lib/<name>.
option(NEMBREL_BUNDLE_FFMPEG "Install ffmpeg and ffprobe into the application's resource folder" OFF)

set(nembrel_resource_dir "lib/Halvex Nembrel")
set(nembrel_backend_project_dir "lib/halvex-nembrel")

install(TARGETS halvex-nembrel-desktop halvex-media-backend RUNTIME DESTINATION bin)

# The shell takes ../lib/Halvex Nembrel as its resource folder only when it exists, so it is made even
# when nothing is bundled into it.
install(DIRECTORY DESTINATION "${nembrel_resource_dir}")
install(DIRECTORY DESTINATION "${nembrel_backend_project_dir}")

if(NEMBREL_BUNDLE_FFMPEG)
    find_program(NEMBREL_FFMPEG ffmpeg REQUIRED)
    find_program(NEMBREL_FFPROBE ffprobe REQUIRED)
    install(PROGRAMS ${NEMBREL_FFMPEG} ${NEMBREL_FFPROBE} DESTINATION "${nembrel_resource_dir}/ffmpeg")
    # The backend started on its own (without the shell's HALVEX_FFMPEG_DIR) looks in dist/ffmpeg under
    # its project root; point that at the same bundled pair.
    install(CODE "
        set(dist \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${nembrel_backend_project_dir}/dist\")
        file(MAKE_DIRECTORY \"\${dist}\")
        file(CREATE_LINK \"../../Halvex Nembrel/ffmpeg\" \"\${dist}/ffmpeg\" SYMBOLIC)
        message(STATUS \"Installing: \${dist}/ffmpeg -> ../../Halvex Nembrel/ffmpeg\")")
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/com.halvex.nembrel.desktop DESTINATION share/applications)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
    string(REPLACE ":" ";" icon ${icon})
    list(GET icon 0 file)
    list(GET icon 1 size)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
            RENAME com.halvex.nembrel.png)
endforeach()
