# Where the installed files go, and kestrin_install_bundle() for the plug-in bundles. Included
# before the layers, whose folders install what they make; packaging follows in KestrinPackage.
include(GNUInstallDirs)

# Components: what a user of the product needs, and the stand-in, which only tests and demos do.
set(KESTRIN_COMPONENT programs)
set(KESTRIN_STANDIN_COMPONENT standin)

# Bundles that come with kestrin-host, relative to the prefix; kestrin-host finds them from
# where it lies (<prefix>/bin), after the user's own plug-in folder.
set(KESTRIN_INSTALL_PLUGINDIR lib/kestrin-host/plugins)

# Files a package installs keep the usual modes whatever the umask of the machine packing it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# kestrin_install_bundle(<target> [COMPONENT <component>])
# Installs a bundle made by kestrin_add_bundle() into the plug-in folder: Info.plist, the library
# (as a target, so that stripping applies), its resources and anything else beside the library.
function(kestrin_install_bundle target)
  cmake_parse_arguments(ARG "" "COMPONENT" "EXTRA_FILES" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT ${KESTRIN_COMPONENT})
  endif()
  get_target_property(bundle_dir ${target} KESTRIN_BUNDLE_DIR)
  get_filename_component(bundle_name ${bundle_dir} NAME)
  set(destination ${KESTRIN_INSTALL_PLUGINDIR}/${bundle_name})
  install(TARGETS ${target} LIBRARY DESTINATION ${destination} COMPONENT ${ARG_COMPONENT})
  install(FILES ${bundle_dir}/Info.plist ${ARG_EXTRA_FILES}
          DESTINATION ${destination} COMPONENT ${ARG_COMPONENT})
  install(DIRECTORY ${bundle_dir}/Resources DESTINATION ${destination}
          COMPONENT ${ARG_COMPONENT})
endfunction()
