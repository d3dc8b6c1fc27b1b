# How every piece of the modules is compiled: the 3.8 stable ABI, C++17
# without the parts that need a C++ runtime at load time (no exceptions, no
# RTTI, no thread-safe statics), and only PyInit_* visible.

function(orlith_python_target target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${target} PRIVATE Py_LIMITED_API=0x03080000)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic
    -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  if(ORLITH_PYTHON_INCLUDE_DIR)
    # Plain -I: with -isystem GCC follows Python.h's links and may pick up
    # another folder's pyconfig.h.
    target_compile_options(${target} PRIVATE "-I${ORLITH_PYTHON_INCLUDE_DIR}")
  else()
    target_include_directories(${target} PRIVATE ${Python3_INCLUDE_DIRS})
  endif()
endfunction()

# Where `cmake --install` puts the modules, below the prefix; the default is
# Debian's folder for modules that every python3 version loads.
set(ORLITH_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
  "Python path, relative to the install prefix, that receives the orlith/ tree")

# The type stubs of an install form one stub-only distribution (PEP 561),
# orlith-stubs/ beside orlith/: orlith/ and orlith/module/ are the agent's
# namespace packages, so no marker of ours may go into them. "partial": for
# every other module of orlith, mypy goes on looking in the agent's packages.
set(ORLITH_STUBS_MARKER ${CMAKE_BINARY_DIR}/orlith-stubs/py.typed)
file(CONFIGURE OUTPUT ${ORLITH_STUBS_MARKER} CONTENT "partial\n")
install(FILES ${ORLITH_STUBS_MARKER} DESTINATION ${ORLITH_INSTALL_PYTHONDIR}/orlith-stubs)

# orlith_add_module(NAME <name> DESTINATION <dir under the python tree> SOURCES ...)
#
# <name>.pyi, the module's type stub in its source folder, goes beside the
# module in the build tree (MYPYPATH=build/python finds it there) and into
# orlith-stubs/ in the install.
function(orlith_add_module)
  cmake_parse_arguments(ARG "" "NAME;DESTINATION" "SOURCES" ${ARGN})
  add_library(${ARG_NAME} MODULE ${ARG_SOURCES})
  orlith_python_target(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE orlith_common)
  # No C++ runtime is used, so none may be recorded as needed.
  target_link_options(${ARG_NAME} PRIVATE -Wl,--as-needed)
  set_target_properties(${ARG_NAME} PROPERTIES
    PREFIX ""
    SUFFIX ".abi3.so"
    LIBRARY_OUTPUT_DIRECTORY ${ORLITH_PYTHON_TREE}/${ARG_DESTINATION})
  set_property(GLOBAL APPEND PROPERTY ORLITH_MODULES ${ARG_NAME})
  install(TARGETS ${ARG_NAME} LIBRARY DESTINATION ${ORLITH_INSTALL_PYTHONDIR}/${ARG_DESTINATION})

  set(stub ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_NAME}.pyi)
  configure_file(${stub} ${ORLITH_PYTHON_TREE}/${ARG_DESTINATION}/${ARG_NAME}.pyi COPYONLY)
  string(REGEX REPLACE "^orlith" "orlith-stubs" stub_destination ${ARG_DESTINATION})
  install(FILES ${stub} DESTINATION ${ORLITH_INSTALL_PYTHONDIR}/${stub_destination})
endfunction()
