# tessaly_add_help(<name> <folder>)
#
# Copies a help file, a folder of HTML pages with "index.html" as its contents and "contexts.map" as its map of
# context ids (one "<id><tab><page>" a line), into the Help folder of the installation folder as <name>.
function(tessaly_add_help name folder)
    get_filename_component(source "${folder}" ABSOLUTE)
    file(GLOB_RECURSE pages CONFIGURE_DEPENDS "${source}/*")
    set(target_folder "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Help/${name}")
    string(MAKE_C_IDENTIFIER "help_${name}" target)
    add_custom_command(
        OUTPUT "${target_folder}/contexts.map"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${target_folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${source}" "${target_folder}"
        DEPENDS ${pages}
        COMMENT "Copying the help file ${name}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${target_folder}/contexts.map")
endfunction()
