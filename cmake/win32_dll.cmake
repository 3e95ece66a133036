# Windows only: DEVarev32.dll exports exactly the names of the generated module-definition file, the plain
# name and the stdcall name _NAME@bytes of every entry point, both bound to the same function.
set_target_properties(DEVarev32 PROPERTIES PREFIX "" OUTPUT_NAME DEVarev32
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_sources(DEVarev32 PRIVATE ${CMAKE_BINARY_DIR}/DEVarev32.def)
# The .def file names every export; without this the compiler would add a third name, NAME@bytes.
target_compile_definitions(DEVarev32 PRIVATE DEVAREV_EXPORTS_BY_DEF)
# The .def binds the plain names to the decorated symbols on purpose: no warning for that.
target_link_options(DEVarev32 PRIVATE -Wl,--enable-stdcall-fixup)
