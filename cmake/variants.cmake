# The program is built twice from one set of libraries: the product (`ovrel`)
# and its end-to-end test variant (`ovrel_e2e`), which differs only in a few
# small libraries: the compiled-in settings, the embedded interface, the crash
# reporter's address, and the test seams. Every other object is shared.
#
# ovrel_variant(<out> <product> <test>) sets <out> to a link item that names
# <product> in every target, and <test> in a target whose OVREL_TEST_VARIANT
# property is on. The choice is made for the target being linked, so a
# library that links the item gets the right one in each program:
#   ovrel_variant(settings ovrel_settings ovrel_settings_e2e)
#   target_link_libraries(ovrel_config PUBLIC ${settings})
function(ovrel_variant out product test)
  set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:OVREL_TEST_VARIANT>>,${test},${product}>" PARENT_SCOPE)
endfunction()

# The settings file of the test variant: every outside endpoint on 127.0.0.1.
set(OVREL_E2E_SETTINGS_FILE "${PROJECT_SOURCE_DIR}/tests/e2e/lib/settings.json" CACHE FILEPATH
    "Settings compiled into the end-to-end test variant of the program")
# Where tests/e2e/run.sh builds the test variant's interface.
set(OVREL_E2E_ASSET_DIR "${PROJECT_BINARY_DIR}/test-app/web" CACHE PATH
    "Folder embedded as the end-to-end test variant's interface")
