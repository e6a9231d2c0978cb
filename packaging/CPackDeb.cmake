# The Debian package ("make package"): the installed tree under /usr, its dependencies worked
# out by dpkg-shlibdeps from the libraries the program links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Kelvane developers <kelvane@example.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvane developers <kelvane@example.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "watch a remote building's status web page and raise an alarm
Kelvane fetches a building's status web page over HTTP at a fixed interval,
directly or through a proxy, reads a temperature and an on/off counter from
fixed lines and columns, and keeps a latched alarm: coloured state labels, a
flashing panel and a beep within the permitted hours of the day. The alarm goes
on when the temperature is not above its trigger, when the counter rises faster
than its creep, when the page stops changing, or when six checks in a row fail.")
# Only the install rules' files: the tests and tools are not part of the package.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
