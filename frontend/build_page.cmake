# Builds the page into PAGE_DIR/dist and copies the result to SNAPSHOT_DIR. Build trees of several
# engineers or presets share PAGE_DIR, so the whole step runs under one file lock.
get_filename_component(lock_dir ${LOCK_FILE} DIRECTORY)
file(MAKE_DIRECTORY ${lock_dir})
file(LOCK ${LOCK_FILE} GUARD PROCESS TIMEOUT 900)

set(installed ${PAGE_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${PAGE_DIR}/package-lock.json IS_NEWER_THAN ${installed})
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PAGE_DIR}
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${NPX} vite build --logLevel warn WORKING_DIRECTORY ${PAGE_DIR}
                COMMAND_ERROR_IS_FATAL ANY)

file(REMOVE_RECURSE ${SNAPSHOT_DIR})
file(COPY ${PAGE_DIR}/dist/ DESTINATION ${SNAPSHOT_DIR})
