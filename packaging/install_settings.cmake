# Runs at install time. Writes the utility's settings file HXKTAZelmo.INI into the profile folder
# of this install and makes the log folder it names. Installed to /usr (the package), the folders
# are the system ones; under any other prefix they stay below it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_profile_dir /etc/ktazelmo)
  set(_log_dir /var/log/ktazelmo)
else()
  set(_profile_dir ${CMAKE_INSTALL_PREFIX}/etc/ktazelmo)
  set(_log_dir ${CMAKE_INSTALL_PREFIX}/var/log/ktazelmo)
endif()

# [DefaultDirectory] PresentPath is the folder the libraries and the utility live in.
file(WRITE ${HX_SETTINGS_STAGING}/HXKTAZelmo.INI
     "[DefaultDirectory]\nPresentPath=${CMAKE_INSTALL_PREFIX}/${HX_INSTALL_PRIVATE_DIR}\n\n"
     "[Logging]\nPresentPath=${_log_dir}\n")
file(INSTALL DESTINATION ${_profile_dir} TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES ${HX_SETTINGS_STAGING}/HXKTAZelmo.INI)
file(MAKE_DIRECTORY $ENV{DESTDIR}${_log_dir})
