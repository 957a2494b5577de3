# Packs the benchmark bundle: the sample engine with its server.js renamed engine-server.js,
# this folder's server.js and bench.js beside it, and the page loading bench.js.
#   cmake -DENGINE_DIR=... -DBENCH_DIR=... -DSTAGE=... -DOUTPUT=... -P pack.cmake
file(REMOVE_RECURSE ${STAGE})
file(COPY ${ENGINE_DIR}/ DESTINATION ${STAGE}
     PATTERN test EXCLUDE PATTERN node_modules EXCLUDE PATTERN version EXCLUDE)
file(RENAME ${STAGE}/server.js ${STAGE}/engine-server.js)
file(COPY ${BENCH_DIR}/server.js ${BENCH_DIR}/bench.js DESTINATION ${STAGE})

file(READ ${STAGE}/public/index.html page)
string(FIND "${page}" "</head>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the engine page has no </head>")
endif()
# Deferred, after the page's own scripts: it runs before DOMContentLoaded and blocks nothing.
string(REPLACE "</head>" "  <script src=\"/bench/page.js\" defer></script>\n</head>" page "${page}")
file(WRITE ${STAGE}/public/index.html "${page}")

file(GLOB_RECURSE files RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip ${files}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "packing the benchmark bundle failed")
endif()
