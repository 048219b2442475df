# The tool's mesh file reader as a library of its own: the tool and the fuzz target of its
# reader build it from this one list. Include after find_package(assimp) and nlohmann_json.
add_library(sarnix_mesh_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/mesh_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/mesh_readers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/reader_obj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/reader_off.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/reader_ply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/gltf_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/polygon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sarnix/text_input.cpp)
target_include_directories(sarnix_mesh_reader PUBLIC ${CMAKE_CURRENT_LIST_DIR}/sarnix)
target_link_libraries(sarnix_mesh_reader PUBLIC assimp::assimp nlohmann_json::nlohmann_json)
