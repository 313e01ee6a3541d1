# Where make install and the Debian packages put things, relative to the prefix.
include(GNUInstallDirs)

# The plug-in's own library folder, holding trov_stuff/signing.so as the installer expects it. The
# x86-64 build owns lib/signing, beside signing-host; the 32-bit build takes its multiarch folder
# (lib/i386-linux-gnu/signing), so that its package installs alongside the x86-64 one.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_LIBRARY_ARCHITECTURE)
  set(SIGNING_PLUGIN_DEFAULT_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/signing)
else()
  set(SIGNING_PLUGIN_DEFAULT_DIR lib/signing)
endif()
set(SIGNING_PLUGIN_INSTALL_DIR ${SIGNING_PLUGIN_DEFAULT_DIR} CACHE STRING
  "Folder under the prefix that holds trov_stuff/signing.so")

# signing-host finds the installed plug-in from its own folder, so that a tree unpacked or moved
# under another prefix works as it is.
file(RELATIVE_PATH SIGNING_PLUGIN_FROM_BINDIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${SIGNING_PLUGIN_INSTALL_DIR})
set(SIGNING_PLUGIN_FROM_BINDIR ${SIGNING_PLUGIN_FROM_BINDIR}/trov_stuff/signing.so)

# Where python3 finds the module: Debian's folder for modules of every Python 3 version.
set(SIGNING_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING "Folder under the prefix that holds the Python module signing")
