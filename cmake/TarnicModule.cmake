# tarnic_add_module(<dotted.import.path> [SOURCES <file>...] [NO_INSTALL]): one extension module,
# built from native/modules/<import/path>.cpp or from every .cpp of the folder
# native/modules/<import/path>/ (or from the SOURCES given), linked against the runtime and the
# engines (the linker keeps only what the module uses); installed into the package unless
# NO_INSTALL.
function(tarnic_add_module dotted)
  cmake_parse_arguments(MODULE "NO_INSTALL" "" "SOURCES" ${ARGN})
  string(REPLACE "." "/" rel "${dotted}")
  string(REPLACE "." "__" target "${dotted}")
  get_filename_component(pkgdir "${rel}" DIRECTORY)
  get_filename_component(leaf "${rel}" NAME)

  set(base "${PROJECT_SOURCE_DIR}/native/modules/${rel}")
  if(MODULE_SOURCES)
    set(sources ${MODULE_SOURCES})
  elseif(IS_DIRECTORY "${base}")
    file(GLOB sources CONFIGURE_DEPENDS "${base}/*.cpp")
  else()
    set(sources "${base}.cpp")
    # A module that becomes a folder must make the build configure again, not miss its file.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${base}.cpp")
  endif()
  python_add_library(${target} MODULE WITH_SOABI ${sources})
  target_link_libraries(${target} PRIVATE tarnic_backtest tarnic_indicator tarnic_data tarnic_rt)
  # The modules' precompiled header, compiled with the modules' flags: no per-target define may
  # differ from it (nothing uses the <target>_EXPORTS symbol CMake defines by default).
  set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
  target_precompile_headers(${target} REUSE_FROM tarnic_module_pch)
  # Only what the module uses is kept, and nothing of the static layers is exported: the GNU
  # and LLVM linkers collect unused sections and hide the archives' symbols; Apple's linker
  # strips unreferenced code (the layers' symbols are hidden already).
  if(APPLE)
    target_link_options(${target} PRIVATE "LINKER:-dead_strip")
  else()
    target_link_options(${target} PRIVATE "LINKER:--gc-sections" "LINKER:--exclude-libs,ALL")
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${leaf}")
  if(TARNIC_INPLACE)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${PROJECT_SOURCE_DIR}/src/${pkgdir}")
  else()
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/pkg/${pkgdir}")
  endif()
  if(NOT MODULE_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION "${pkgdir}")
  endif()
endfunction()
