# tarnic_add_module(<dotted.import.path>): one extension module from
# native/modules/<import/path>.cpp, linked against the shared static runtime.
function(tarnic_add_module dotted)
  string(REPLACE "." "/" rel "${dotted}")
  string(REPLACE "." "__" target "${dotted}")
  get_filename_component(pkgdir "${rel}" DIRECTORY)
  get_filename_component(leaf "${rel}" NAME)

  python_add_library(${target} MODULE WITH_SOABI "${PROJECT_SOURCE_DIR}/native/modules/${rel}.cpp")
  target_link_libraries(${target} PRIVATE tarnic_rt)
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${leaf}")
  if(TARNIC_INPLACE)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${PROJECT_SOURCE_DIR}/src/${pkgdir}")
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/pkg/${pkgdir}")
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION "${pkgdir}")
endfunction()
