# Applied to every target of the project (not to imported libraries).
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
                    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports -Wrestrict inside std::string's own code when it inlines short string
# operations at -O3 (GCC bug 105329): a false positive in the library header, not in our code.
# Off for that compiler in the -O3 (Release) build only, so every other build keeps the check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
# RapidJSON 1.1.0's member iterators declare their comparisons in a way C++20 finds
# ambiguous with the reversed forms; clang warns at each of our loops over members.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-ambiguous-reversed-operator)
endif()
if(QM_WERROR)
  add_compile_options(-Werror)
endif()
