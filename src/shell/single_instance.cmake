# The single-instance lock and the channel later starts reach the running copy on, a library
# of their own so their tests need no widgets.
add_library(vestla_single_instance STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_channel.cpp)
vestla_include_folder(vestla_single_instance)
target_link_libraries(vestla_single_instance PUBLIC vestla::common vestla::logging Qt6::Network)
if(VESTLA_SANITIZE OR VESTLA_FUZZ)
  # UndefinedBehaviorSanitizer checks the type of an object a call goes to by testing its
  # memory through a pipe the first time it meets the type there. The channel goes on serving
  # while the process has no descriptor to spare, when that test fails and reports a type error
  # that is not there.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/instance_channel.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endif()
