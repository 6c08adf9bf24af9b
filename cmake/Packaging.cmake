# The installed layout and the Debian package (scripts/package; `cpack -G DEB`
# in a build tree). Programs that start each other sit together in
# /usr/lib/norvane; their data files (string files, pictures, the licence
# text) go to /usr/share/norvane, where MachinePaths::DataFilesDir finds them.
# The simulators, the gallery, the tests and the benchmarks are not installed.

set(NORVANE_PROGRAM_DIR lib/norvane)
set(NORVANE_DATA_DIR share/norvane)
set(NORVANE_PACKAGE_NAME norvane-settings)
set(NORVANE_PACKAGE_SOURCE ${CMAKE_SOURCE_DIR}/resources/package)
set(NORVANE_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${NORVANE_PACKAGE_BUILD})

foreach(program NorvaneSettings NorvaneSystemSupportService NorvaneSettingsCompanion
                NorvaneSystemSupportUriLauncher NorvaneSystemSupportOSD NorvaneSystemSupportTray norvanectl
                NorvaneSystemSupportWallpaper
                VoyantPerfAnalyzerOSD VoyantCrossHair)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${NORVANE_PROGRAM_DIR})
  endif()
endforeach()
# The two programs people type: /usr/bin/norvanectl and /usr/bin/norvane-settings.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${NORVANE_PROGRAM_DIR}/norvanectl \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/norvanectl\" SYMBOLIC)
  file(CREATE_LINK ../${NORVANE_PROGRAM_DIR}/NorvaneSettings \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/norvane-settings\" SYMBOLIC)
")

# Data files, as the build places them beside the programs.
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ini ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/images
        DESTINATION ${NORVANE_DATA_DIR})
file(GLOB NORVANE_PACKAGE_TOAST_IMAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/toast/*)
install(FILES ${NORVANE_PACKAGE_TOAST_IMAGES} ${CMAKE_SOURCE_DIR}/resources/License.txt
        DESTINATION ${NORVANE_DATA_DIR})
# The beast-mode sounds (SoundPlayer looks in <data>/sounds).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/sounds DESTINATION ${NORVANE_DATA_DIR})

# System integration.
install(FILES ${CMAKE_SOURCE_DIR}/service/systemd/norvane-system-support.service
              ${CMAKE_SOURCE_DIR}/service/systemd/norvane-settings-companion.service
        DESTINATION lib/systemd/system)
install(FILES ${NORVANE_PACKAGE_SOURCE}/norvane.sysusers.conf DESTINATION lib/sysusers.d RENAME norvane.conf)
install(FILES ${CMAKE_SOURCE_DIR}/service/systemd/norvane.tmpfiles.conf DESTINATION lib/tmpfiles.d
        RENAME norvane.conf)
install(FILES ${NORVANE_PACKAGE_SOURCE}/com.norvane.NorvaneSettings.service DESTINATION share/dbus-1/services)
# The group norvane may read wpa_supplicant's BSS properties (RSSI, elements), nothing more.
install(FILES ${CMAKE_SOURCE_DIR}/service/dbus/norvane-wpa_supplicant.conf DESTINATION share/dbus-1/system.d)

# Desktop integration: menu entry (its id is the notifications' application
# id), icon at the theme's sizes, AppStream metadata, the tray's autostart entry.
install(FILES ${NORVANE_PACKAGE_SOURCE}/com.norvane.NorvaneSettings.desktop DESTINATION share/applications)
configure_file(${NORVANE_PACKAGE_SOURCE}/com.norvane.NorvaneSettings.metainfo.xml
               ${NORVANE_PACKAGE_BUILD}/com.norvane.NorvaneSettings.metainfo.xml @ONLY)
install(FILES ${NORVANE_PACKAGE_BUILD}/com.norvane.NorvaneSettings.metainfo.xml DESTINATION share/metainfo)
install(FILES ${NORVANE_PACKAGE_SOURCE}/com.norvane.NorvaneSystemSupportTray.desktop DESTINATION /etc/xdg/autostart)
install(FILES ${CMAKE_SOURCE_DIR}/resources/images/128.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME com.norvane.NorvaneSettings.svg)
if(TARGET norvane_svg_to_png)
  set(NORVANE_ICON_OUTPUTS)
  # The icon source is 32 x 32.
  foreach(size_factor 16:0.5 24:0.75 32:1 48:1.5 64:2 128:4 256:8)
    string(REPLACE ":" ";" pair ${size_factor})
    list(GET pair 0 size)
    list(GET pair 1 factor)
    set(out ${NORVANE_PACKAGE_BUILD}/icons/${size}/com.norvane.NorvaneSettings.png)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVANE_PACKAGE_BUILD}/icons/${size}
      COMMAND norvane_svg_to_png ${CMAKE_SOURCE_DIR}/resources/images/128.svg ${out} ${factor}
      DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/128.svg norvane_svg_to_png
      COMMENT "Application icon ${size}")
    list(APPEND NORVANE_ICON_OUTPUTS ${out})
    install(FILES ${out} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(norvane_package_icons ALL DEPENDS ${NORVANE_ICON_OUTPUTS})
endif()

# Debian's documentation files: the copyright (machine-readable) and the
# changelog of a native package, and the manual pages, compressed as policy wants.
foreach(page norvanectl.1 norvane-settings.1)
  add_custom_command(OUTPUT ${NORVANE_PACKAGE_BUILD}/${page}.gz
    COMMAND gzip -9nc ${NORVANE_PACKAGE_SOURCE}/${page} > ${NORVANE_PACKAGE_BUILD}/${page}.gz
    DEPENDS ${NORVANE_PACKAGE_SOURCE}/${page}
    COMMENT "Manual page ${page}")
  list(APPEND NORVANE_MAN_PAGES ${NORVANE_PACKAGE_BUILD}/${page}.gz)
endforeach()
add_custom_target(norvane_package_manpages ALL DEPENDS ${NORVANE_MAN_PAGES})
install(FILES ${NORVANE_MAN_PAGES} DESTINATION share/man/man1)
install(FILES ${NORVANE_PACKAGE_SOURCE}/copyright DESTINATION share/doc/${NORVANE_PACKAGE_NAME})
file(WRITE ${NORVANE_PACKAGE_BUILD}/changelog
"${NORVANE_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- Norvane <support@norvane.example>  Sun, 13 Dec 2026 12:00:00 +0000
")
add_custom_command(OUTPUT ${NORVANE_PACKAGE_BUILD}/changelog.gz
  COMMAND gzip -9nkf ${NORVANE_PACKAGE_BUILD}/changelog
  DEPENDS ${NORVANE_PACKAGE_BUILD}/changelog
  COMMENT "changelog.gz")
add_custom_target(norvane_package_changelog ALL DEPENDS ${NORVANE_PACKAGE_BUILD}/changelog.gz)
install(FILES ${NORVANE_PACKAGE_BUILD}/changelog.gz DESTINATION share/doc/${NORVANE_PACKAGE_NAME})

# The package.
file(WRITE ${NORVANE_PACKAGE_BUILD}/conffiles "/etc/xdg/autostart/com.norvane.NorvaneSystemSupportTray.desktop\n")
foreach(script postinst prerm postrm)
  file(COPY ${NORVANE_PACKAGE_SOURCE}/${script} DESTINATION ${NORVANE_PACKAGE_BUILD}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_CONTACT "Norvane <support@norvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings of the maker's features of Norvane notebooks")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Norvane Settings reads and changes the features of a Norvane notebook that
the maker's firmware provides: power and battery modes, the keyboard light,
display colour, audio, networks, the pen, earphones and the touchpad. A
system service keeps the features running while no window is open; a quick
menu in the notification area switches the most used ones.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.norvane.example/settings")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd, dbus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${NORVANE_PACKAGE_BUILD}/postinst ${NORVANE_PACKAGE_BUILD}/prerm ${NORVANE_PACKAGE_BUILD}/postrm
    ${NORVANE_PACKAGE_BUILD}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
