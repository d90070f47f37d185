# Several kaServer programs over one PostgreSQL database: one runs the timer, another takes over
# when it is killed, and each reminder reaches a real SMTP sink once.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(timer_nodes_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_nodes_test.cpp
    LIBS corvel platform_db platform_db_testing platform_http_testing platform_mail_testing
         tessaron_test_server_process tessaron_test_review_flow)
endif()
