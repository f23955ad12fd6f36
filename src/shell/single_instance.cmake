# The single-instance lock, a library of its own so its tests need no widgets.
add_library(vestla_single_instance STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp)
target_include_directories(vestla_single_instance PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vestla_single_instance PUBLIC vestla::common Qt6::Core)
