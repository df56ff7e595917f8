# kestrin_add_bundle(<target> NAME <bundle name> PRINCIPAL_CLASS <class> IDENTIFIER <id>
#                    [VERSION <x.y.z>] [SOURCES ...] [LIBS ...] [RESOURCES <files...>]
#                    [OUTPUT_DIRECTORY <dir>])
# Builds a plug-in bundle: <dir>/<name>.bundle/ with Info.plist, the shared library (a MODULE
# exporting ApertureExportPlugInCreate) and Resources/. <dir> defaults to
# ${PROJECT_BINARY_DIR}/bundles, where kestrin-host looks when run from the build tree.
set(KESTRIN_BUNDLE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/Info.plist.in CACHE INTERNAL "Info.plist template")
set(KESTRIN_BUNDLE_DIRECTORY ${PROJECT_BINARY_DIR}/bundles CACHE INTERNAL "Bundles built in the tree")

function(kestrin_add_bundle target)
  cmake_parse_arguments(ARG "" "NAME;PRINCIPAL_CLASS;IDENTIFIER;VERSION;OUTPUT_DIRECTORY"
    "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${KESTRIN_BUNDLE_DIRECTORY})
  endif()
  set(bundle_dir ${ARG_OUTPUT_DIRECTORY}/${ARG_NAME}.bundle)

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kestrin_exportapi ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${bundle_dir}
    OUTPUT_NAME ${target})

  set(BUNDLE_NAME ${ARG_NAME})
  set(BUNDLE_IDENTIFIER ${ARG_IDENTIFIER})
  set(BUNDLE_VERSION ${ARG_VERSION})
  set(BUNDLE_PRINCIPAL_CLASS ${ARG_PRINCIPAL_CLASS})
  set(BUNDLE_EXECUTABLE ${CMAKE_SHARED_MODULE_PREFIX}${target}${CMAKE_SHARED_MODULE_SUFFIX})
  configure_file(${KESTRIN_BUNDLE_TEMPLATE} ${bundle_dir}/Info.plist @ONLY)

  file(MAKE_DIRECTORY ${bundle_dir}/Resources)
  foreach(resource IN LISTS ARG_RESOURCES)
    get_filename_component(resource_name ${resource} NAME)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${resource} ${bundle_dir}/Resources/${resource_name}
      VERBATIM)
  endforeach()
  set_target_properties(${target} PROPERTIES KESTRIN_BUNDLE_DIR ${bundle_dir})
endfunction()
