# The single-instance lock, a library of its own so its tests need no widgets.
add_library(vestla_single_instance STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp)
vestla_include_folder(vestla_single_instance)
target_link_libraries(vestla_single_instance PUBLIC vestla::common Qt6::Core)
