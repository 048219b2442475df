# The tool's mesh file readers, shared by the tool and the fuzz target of its readers.
set(SX_MESH_READER_SOURCES)
foreach(source mesh_loader mesh_readers reader_obj reader_off reader_ply gltf_check polygon text_input)
  list(APPEND SX_MESH_READER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/sarnix/${source}.cpp)
endforeach()
