# Resources of a module, compiled at build time into a section of the module file, so that any process can
# read them from the file (res:// URLs name the file).
#
# tessaly_add_resources(<target>
#     [LANGUAGE <langid>]                      language of the resources, default 1033
#     [MESSAGES <source>]                      message table, resource MESSAGETABLE 1
#     [STRINGS <source>]                       string table, resource STRING 1
#     [DIALOGS <source> ...]                   dialog templates, resources DIALOG <id> (tools/tessaly_rc.py)
#     [MENUS <source> ...]                     menu templates, resources MENU <id>
#     [FILES <type> <name> <file> ...]         files as they stand; type and name are numbers or names; a
#                                              BITMAP or ICON is a PNG image
#     [DESCRIPTION <text>]                     FileDescription of the version resource
#     [DEPENDS <targets or files> ...])        what generates the sources, when another folder does
# <target> is an executable or a shared library, defined in the calling folder. Every module gets a version resource: the product and file
# version are the project's version, CompanyName and LegalCopyright come from the settings below.
#
# tessaly_add_language_module(<target> PREFIX <prefix> ABBREVIATION <abc> LANGUAGE <langid> ...)
# builds the resource module of one UI language, "res" + prefix + abbreviation + ".so" in the folder
# "resources" beside the programs, from the same arguments as tessaly_add_resources.

set(TESSALY_COMPANY_NAME "VarnoLabs" CACHE STRING "CompanyName of the version resources")
set(TESSALY_LEGAL_COPYRIGHT "Copyright (C) VarnoLabs" CACHE STRING "LegalCopyright of the version resources")

function(tessaly_add_resources target)
    set(_tessaly_rc_tool "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tools/tessaly_rc.py")
    cmake_parse_arguments(R "" "LANGUAGE;MESSAGES;STRINGS;DESCRIPTION" "DIALOGS;MENUS;FILES;DEPENDS" ${ARGN})
    if(R_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tessaly_add_resources(${target}): unknown arguments ${R_UNPARSED_ARGUMENTS}")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        message(FATAL_ERROR "tessaly_add_resources(${target}): resources belong to an executable or a shared library")
    endif()
    get_target_property(done ${target} TESSALY_RESOURCES)
    if(done)
        message(FATAL_ERROR "tessaly_add_resources(${target}): called twice")
    endif()
    set_target_properties(${target} PROPERTIES TESSALY_RESOURCES ON)
    if(NOT R_LANGUAGE)
        set(R_LANGUAGE 1033)
    endif()

    set(lines)
    set(inputs)
    macro(_tessaly_resource kind rtype name file)
        get_filename_component(path "${file}" ABSOLUTE)
        string(FIND "${name}" "\t" tab)
        if(NOT tab EQUAL -1)
            message(FATAL_ERROR "tessaly_add_resources(${target}): resource name with a tab: ${name}")
        endif()
        list(APPEND lines "${kind}\t${rtype}\t${name}\t${R_LANGUAGE}\t${path}")
        list(APPEND inputs "${path}")
    endmacro()
    if(R_MESSAGES)
        _tessaly_resource(messages 11 1 "${R_MESSAGES}")
    endif()
    if(R_STRINGS)
        _tessaly_resource(strings 6 1 "${R_STRINGS}")
    endif()
    foreach(kind dialogs menus)
        string(TOUPPER ${kind} option)
        foreach(source IN LISTS R_${option})
            get_filename_component(path "${source}" ABSOLUTE)
            list(APPEND lines "${kind}\t${R_LANGUAGE}\t${path}")
            list(APPEND inputs "${path}")
        endforeach()
    endforeach()
    list(LENGTH R_FILES count)
    math(EXPR rest "${count} % 3")
    if(NOT rest EQUAL 0)
        message(FATAL_ERROR "tessaly_add_resources(${target}): FILES takes <type> <name> <file> triples")
    endif()
    while(R_FILES)
        list(POP_FRONT R_FILES rtype name file)
        _tessaly_resource(file "${rtype}" "${name}" "${file}")
    endwhile()

    set(version "${CMAKE_PROJECT_VERSION}")
    set(strings "CompanyName=${TESSALY_COMPANY_NAME}" "LegalCopyright=${TESSALY_LEGAL_COPYRIGHT}"
                "ProductVersion=${version}" "FileVersion=${version}" "ProductName=${CMAKE_PROJECT_NAME}"
                "OriginalFilename=$<TARGET_FILE_NAME:${target}>")
    if(R_DESCRIPTION)
        list(APPEND strings "FileDescription=${R_DESCRIPTION}")
    endif()
    list(JOIN strings "\t" strings)
    list(APPEND lines "version\t${R_LANGUAGE}\t1200\t${version}\t${version}\t${strings}")

    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources")
    list(JOIN lines "\n" manifest)
    file(GENERATE OUTPUT "${dir}/manifest.txt" CONTENT "${manifest}\n")
    add_custom_command(
        OUTPUT "${dir}/resources.bin"
        COMMAND "${TESSALY_PYTHON}" "${_tessaly_rc_tool}" "${dir}/manifest.txt" "${dir}/resources.bin"
        DEPENDS "${_tessaly_rc_tool}" "${dir}/manifest.txt" ${inputs} ${R_DEPENDS}
        COMMENT "Compiling the resources of ${target}"
        VERBATIM)
    if("${dir}" MATCHES "[\"\\]")
        message(FATAL_ERROR "tessaly_add_resources(${target}): build folder with a quote or backslash: ${dir}")
    endif()
    file(GENERATE OUTPUT "${dir}/resources.cpp" CONTENT
"// Generated: the compiled resources of this module, in a section that readers find in the module file.
__asm__(\".pushsection .tessaly.resources,\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".incbin \\\"${dir}/resources.bin\\\"\\n\"
        \".popsection\\n\");
")
    set_source_files_properties("${dir}/resources.cpp" PROPERTIES OBJECT_DEPENDS "${dir}/resources.bin")
    target_sources(${target} PRIVATE "${dir}/resources.cpp" "${dir}/resources.bin")
endfunction()

function(tessaly_add_language_module target)
    cmake_parse_arguments(L "" "PREFIX;ABBREVIATION" "" ${ARGN})
    if(NOT L_PREFIX MATCHES "^[A-Za-z0-9]?[A-Za-z0-9]?[A-Za-z0-9]$" OR NOT L_ABBREVIATION MATCHES "^[A-Z][A-Z][A-Z]$")
        message(FATAL_ERROR "tessaly_add_language_module(${target}): PREFIX (1-3 characters) and ABBREVIATION (3 capitals) are required")
    endif()
    add_library(${target} SHARED)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "res${L_PREFIX}${L_ABBREVIATION}" PREFIX "" SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/resources")
    tessaly_add_resources(${target} ${L_UNPARSED_ARGUMENTS})
endfunction()
