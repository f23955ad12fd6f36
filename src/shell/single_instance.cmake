# The single-instance lock and the channel later starts reach the running copy on, a library
# of their own so their tests need no widgets.
add_library(vestla_single_instance STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_channel.cpp)
vestla_include_folder(vestla_single_instance)
target_link_libraries(vestla_single_instance PUBLIC vestla::common vestla::logging Qt6::Network)
