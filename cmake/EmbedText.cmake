# Writes a C++ source defining one std::string_view per text file, so that a
# program carries the files inside itself:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<header declaring them> -DNAMESPACE=<ns>
#         "-DFILES=<name>=<path>;..." -P EmbedText.cmake
# Each file goes in whole as a raw string literal.
set(delimiter "embedded")
set(text "// Made by cmake/EmbedText.cmake from the files named below; not edited by hand.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
foreach(entry IN LISTS FILES)
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} name)
    math(EXPR start "${equals} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    file(READ "${path}" content)
    string(FIND "${content}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${path} holds the text that ends the literal: )${delimiter}\"")
    endif()
    get_filename_component(file_name "${path}" NAME)
    string(APPEND text "\n// ${file_name}\nconst std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
# Rewritten only when it changes, so that nothing rebuilds for nothing.
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
