# quarnel_proto_library(name PROTOS <files> [DEPS <targets>]
#                       [GRPC | GRPC_ONLY])
#
# Compiles schema files with protoc into C++ and makes a whole-archive library
# <name> (see quarnel_library) of the generated sources.
#
#   PROTOS       .proto files (absolute, or relative to the calling folder).
#                The folder of each file and types/proto (the chain's files)
#                are searched for imports, so schemas import the chain's
#                files by bare name:
#                  import "transaction.proto";
#                A file is compiled again when it, a file beside it in
#                PROTOS or one of the chain's files changes.
#   DEPS         targets linked publicly; a schema that imports the chain's
#                files must list quarnel_proto here (their generated code is
#                compiled there, not again).
#   GRPC         also generate gRPC stubs (<file>.grpc.pb.{h,cc}) and link
#                gRPC::grpc++.
#   GRPC_ONLY    generate only the gRPC stubs; the messages must come from a
#                target in DEPS (for example rpc.proto, whose messages are in
#                quarnel_proto).
#
# Files are compiled by bare name, so the generated sources land directly in
# ${CMAKE_CURRENT_BINARY_DIR}, which is exposed as a public include folder:
# code includes "<file>.pb.h" (and "<file>.grpc.pb.h"). Records are in the C++
# namespace of the schema package (::types for the chain's files). Two
# libraries must not compile the same file: protobuf refuses a file that is
# linked into the process twice.
get_filename_component(QUARNEL_CHAIN_PROTO_DIR
  ${CMAKE_CURRENT_LIST_DIR}/../types/proto ABSOLUTE)
# The chain's schema files, compiled into quarnel_proto (types/proto).
set(QUARNEL_CHAIN_PROTO_FILES
  account.proto blockchain.proto common.proto db.proto executor.proto
  p2p.proto pbft.proto rpc.proto statistic.proto transaction.proto
  wallet.proto)
set(QUARNEL_CHAIN_PROTOS)
foreach(file ${QUARNEL_CHAIN_PROTO_FILES})
  list(APPEND QUARNEL_CHAIN_PROTOS ${QUARNEL_CHAIN_PROTO_DIR}/${file})
endforeach()

function(quarnel_proto_library name)
  cmake_parse_arguments(ARG "GRPC;GRPC_ONLY" "" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_PROTOS)
    message(FATAL_ERROR "quarnel_proto_library(${name}): no PROTOS")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR})

  set(search_dirs)
  set(files)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND files ${abs})
    list(APPEND search_dirs ${dir})
  endforeach()
  list(APPEND search_dirs ${QUARNEL_CHAIN_PROTO_DIR})
  list(REMOVE_DUPLICATES search_dirs)

  set(path_args)
  foreach(dir ${search_dirs})
    list(APPEND path_args --proto_path=${dir})
  endforeach()
  set(import_deps ${files} ${QUARNEL_CHAIN_PROTOS})
  list(REMOVE_DUPLICATES import_deps)

  set(outputs)
  set(sources)
  foreach(abs ${files})
    get_filename_component(base ${abs} NAME_WE)
    if(NOT ARG_GRPC_ONLY)
      list(APPEND outputs ${out_dir}/${base}.pb.cc ${out_dir}/${base}.pb.h)
      list(APPEND sources ${out_dir}/${base}.pb.cc)
    endif()
    if(ARG_GRPC OR ARG_GRPC_ONLY)
      list(APPEND outputs ${out_dir}/${base}.grpc.pb.cc
           ${out_dir}/${base}.grpc.pb.h)
      list(APPEND sources ${out_dir}/${base}.grpc.pb.cc)
    endif()
  endforeach()

  set(gen_args)
  if(NOT ARG_GRPC_ONLY)
    list(APPEND gen_args --cpp_out=${out_dir})
  endif()
  set(extra_deps)
  if(ARG_GRPC OR ARG_GRPC_ONLY)
    list(APPEND gen_args --grpc_out=${out_dir}
         --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>)
    list(APPEND extra_deps gRPC::grpc_cpp_plugin)
  endif()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND protobuf::protoc ${path_args} ${gen_args} ${files}
    DEPENDS ${files} ${import_deps} protobuf::protoc ${extra_deps}
    COMMENT "protoc ${name}"
    VERBATIM)

  set(deps protobuf::libprotobuf ${ARG_DEPS})
  if(ARG_GRPC OR ARG_GRPC_ONLY)
    list(APPEND deps gRPC::grpc++)
  endif()
  quarnel_library(${name} SOURCES ${sources} DEPS ${deps})
  target_include_directories(${name}_lib PUBLIC ${out_dir})
  target_include_directories(${name} INTERFACE ${out_dir})
  # Generated code is not ours to warn about.
  target_compile_options(${name}_lib PRIVATE -w)
endfunction()
