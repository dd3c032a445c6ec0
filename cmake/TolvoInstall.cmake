# The desktop application's place in the build: the install rules for everything a user
# installs, and the Debian package made from those rules (cpack -G DEB).
#
# Installed, below the prefix (/usr in the package, /usr/local for `cmake --install`):
#   bin/Tolvo, bin/Tolvo_dev, bin/tolvo-render, bin/tolvo-match
#   share/applications/tolvo.desktop, share/icons/hicolor/256x256/apps/tolvo.png
#   lib/vst3/Tolvo.vst3/   lib/lv2/Tolvo.lv2/   (where hosts look for plug-ins, on every distribution)

if(NOT TOLVO_WITH_JUCE OR NOT TARGET tolvo_plugin_Standalone)
    return()
endif()

include(GNUInstallDirs)

install(TARGETS tolvo_plugin_Standalone RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The development build is the same program under a name ending with "_dev": a copy of the installed
# (and, for the package, stripped) executable.
set(tolvo_installed_bin "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
install(CODE "file(COPY_FILE \"${tolvo_installed_bin}/Tolvo${CMAKE_EXECUTABLE_SUFFIX}\"
                              \"${tolvo_installed_bin}/Tolvo_dev${CMAKE_EXECUTABLE_SUFFIX}\")")
if(TARGET tolvo-render)
    install(TARGETS tolvo-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
if(TARGET tolvo-match)
    install(TARGETS tolvo-match RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(FILES packaging/tolvo.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES src/app/Tolvo-icon.png DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
        RENAME tolvo.png)

# Plug-in hosts search lib/vst3 and lib/lv2 (not the multiarch library folder).
if(TARGET tolvo_plugin_VST3)
    install(DIRECTORY "$<TARGET_FILE_DIR:tolvo_plugin_VST3>/../../" DESTINATION lib/vst3/Tolvo.vst3
            USE_SOURCE_PERMISSIONS)
endif()
if(TARGET tolvo_plugin_LV2)
    install(DIRECTORY "$<TARGET_FILE_DIR:tolvo_plugin_LV2>/" DESTINATION lib/lv2/Tolvo.lv2
            USE_SOURCE_PERMISSIONS)
endif()

# The Debian package. dpkg-shlibdeps finds the libraries the binaries link; the framework opens the
# X11 libraries (and JACK, when present) itself at run time, so those are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvo)
set(CPACK_PACKAGE_VENDOR "Tolvo Instruments")
set(CPACK_PACKAGE_CONTACT "Tolvo Instruments <packages@tolvo.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "solo reed woodwind synthesizer (application, VST3 and LV2)")
set(CPACK_PACKAGE_DESCRIPTION
    "A monophonic synthesizer of a solo reed woodwind, played from MIDI or its on-screen keyboard, with articulations chosen by keyswitches and a live spectrum view. Ships the standalone application (Tolvo, and Tolvo_dev with the reference-recording tools), VST3 and LV2 plug-ins tolvo-render, which bounces a MIDI file to WAV, and tolvo-match, which plays back what it hears in a recording and reports how close the instrument comes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)
