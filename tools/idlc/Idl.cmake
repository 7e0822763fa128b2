# tessaly_idl(<target> IDL <files...> [INCLUDE_DIRS <dirs...>] [DEPENDS <files or targets...>] [LIBS <targets...>]
#             [PROXIES])
#
# Compiles each interface definition file with idlc into <name>.h (interfaces, identifiers, enums, records),
# <name>_dispatch.h (dispatch metadata, for IDispatchImpl) and <name>.json (the intermediate form, for proxies
# and stubs) in a folder of the build tree. <target> is an INTERFACE library whose include directory is that
# folder. LIBS are other tessaly_idl targets whose files these files import; INCLUDE_DIRS are further folders
# searched by import and #include; DEPENDS are generated inputs (such as #include fragments). An error in a file
# stops the build with the file, line and reason. With PROXIES, each file also gives <name>_proxy.h (the wire
# encoding of its records) and <name>_proxy.cpp (proxies and stubs of its interfaces), built into the shared
# library <target>_proxies, which registers them as it loads: a program or library that links <target>_proxies
# keeps it, although it names none of its symbols, so its interfaces cross apartments and processes without
# any call of its own.
include_guard(GLOBAL)

# Linked even where the linker drops libraries no symbol is taken from (--as-needed).
set(CMAKE_LINK_LIBRARY_USING_tessaly_keep "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_tessaly_keep_SUPPORTED TRUE)

function(tessaly_idl target)
    cmake_parse_arguments(I "PROXIES" "" "IDL;INCLUDE_DIRS;DEPENDS;LIBS" ${ARGN})
    if(I_UNPARSED_ARGUMENTS OR NOT I_IDL)
        message(FATAL_ERROR "tessaly_idl(${target}): usage: IDL <files...> [INCLUDE_DIRS ...] [DEPENDS ...] [LIBS ...]")
    endif()
    set(idlc_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
    file(GLOB idlc_sources CONFIGURE_DEPENDS "${idlc_dir}/main.py" "${idlc_dir}/idl/*.py")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}")

    set(search)
    set(inputs)
    foreach(file IN LISTS I_IDL)
        get_filename_component(path "${file}" ABSOLUTE)
        get_filename_component(dir "${path}" DIRECTORY)
        list(APPEND search "${dir}")
        list(APPEND inputs "${path}")
    endforeach()
    set(lib_files)
    foreach(lib IN LISTS I_LIBS)
        get_target_property(dirs ${lib} TESSALY_IDL_DIRS)
        get_target_property(files ${lib} TESSALY_IDL_FILES)
        if(NOT dirs)
            message(FATAL_ERROR "tessaly_idl(${target}): ${lib} is not a tessaly_idl target")
        endif()
        list(APPEND search ${dirs})
        list(APPEND lib_files ${files})
    endforeach()
    foreach(dir IN LISTS I_INCLUDE_DIRS)
        get_filename_component(dir "${dir}" ABSOLUTE)
        list(APPEND search "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES search)
    set(include_args)
    foreach(dir IN LISTS search)
        list(APPEND include_args -I "${dir}")
    endforeach()

    set(outputs)
    set(proxy_sources)
    set(proxy_args)
    if(I_PROXIES)
        set(proxy_args --proxy)
    endif()
    foreach(path IN LISTS inputs)
        get_filename_component(name "${path}" NAME_WE)
        set(generated "${out}/${name}.h" "${out}/${name}_dispatch.h" "${out}/${name}.json")
        if(I_PROXIES)
            list(APPEND generated "${out}/${name}_proxy.h" "${out}/${name}_proxy.cpp")
            list(APPEND proxy_sources "${out}/${name}_proxy.cpp")
        endif()
        add_custom_command(
            OUTPUT ${generated}
            COMMAND "${TESSALY_PYTHON}" -B "${idlc_dir}/main.py" "${path}" --out-dir "${out}" ${include_args}
                    --header --dispatch --ir ${proxy_args}
            DEPENDS "${path}" ${inputs} ${lib_files} ${idlc_sources} ${I_DEPENDS}
            COMMENT "idlc ${name}.idl"
            VERBATIM)
        list(APPEND outputs ${generated})
    endforeach()

    add_custom_target(${target}_generate DEPENDS ${outputs})
    add_library(${target} INTERFACE)
    add_dependencies(${target} ${target}_generate)
    foreach(lib IN LISTS I_LIBS)
        add_dependencies(${target}_generate ${lib}_generate)
    endforeach()
    target_include_directories(${target} INTERFACE "${out}")
    target_link_libraries(${target} INTERFACE ${I_LIBS} tessaly_com_headers)
    set_target_properties(${target} PROPERTIES TESSALY_IDL_DIRS "${search}" TESSALY_IDL_FILES "${inputs}"
                                               TESSALY_IDL_OUTPUT_DIR "${out}")
    if(I_PROXIES)
        add_library(${target}_proxies_library SHARED ${proxy_sources})
        target_link_libraries(${target}_proxies_library PUBLIC ${target} tessaly_com_remoting)
        set_target_properties(${target}_proxies_library PROPERTIES OUTPUT_NAME ${target}_proxies
                                                                   CXX_VISIBILITY_PRESET default
                                                                   VISIBILITY_INLINES_HIDDEN OFF)
        add_library(${target}_proxies INTERFACE)
        target_link_libraries(${target}_proxies INTERFACE "$<LINK_LIBRARY:tessaly_keep,${target}_proxies_library>")
    endif()
endfunction()
