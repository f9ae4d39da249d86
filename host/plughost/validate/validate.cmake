# "plughost validate": its checks live in the executable itself, since the
# allocation counter replaces malloc and free for the whole process, which
# no library linked into the tests may do.
target_sources(plughost PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ValidateAllocations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValidateCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValidateFirstGeneration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValidateSecondGeneration.cpp)
