# The Debian package "ktazelmo", made by CPack from the install rules above:
#   cpack --config <build>/CPackConfig.cmake      (scripts/package.sh does it)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ktazelmo)
set(CPACK_PACKAGE_VENDOR "KTA-Zelmo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KTA-Zelmo vehicle interface: J2534 pass-thru, D-PDU and tools")
set(CPACK_PACKAGE_DESCRIPTION
    "SAE J2534 version 05.00 and 04.04 pass-thru libraries, a D-PDU (ISO 22900-2) library, the router
server with a simulated device standing in for the router engine, a CAN log transcoder, their
command-line tools and the configuration utility. Installing registers the libraries in the
registry kept under /var/lib/ktazelmo/registry; removing the package takes that registration out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The settings file goes to /etc and the log folder to /var, outside the prefix: the install runs
# into the package's staging folder as DESTDIR, with the real prefix /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KTA-Zelmo developers <ktazelmo@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries each program links come from dpkg-shlibdeps; what the utility finds at run
# time by name (Qt's platform plugins, the font its windows are laid out in) cannot be seen there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET KTAZelmoUtility)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
endif()

set(_maintainer_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(HX_PACKAGE_PRIVATE_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${HX_INSTALL_PRIVATE_DIR})
foreach(_script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/${_script}.in ${_maintainer_dir}/${_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
endforeach()
file(WRITE ${_maintainer_dir}/conffiles "/etc/ktazelmo/HXKTAZelmo.INI\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_maintainer_dir}/postinst ${_maintainer_dir}/prerm ${_maintainer_dir}/postrm ${_maintainer_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
