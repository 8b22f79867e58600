# Shared compile settings for every target of the project.
set(ARKLET_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)

if(ARKLET_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

function(arklet_target_defaults target)
    target_compile_options(${target} PRIVATE ${ARKLET_WARNINGS})
    target_compile_definitions(${target} PRIVATE
        QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH
        QT_NO_CAST_TO_ASCII)
endfunction()

# A library from an explicit list of sources, so a new folder never slips into the wrong target.
function(arklet_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    arklet_target_defaults(${name})
endfunction()

# One Qt Test executable registered in CTest. Widget tests pass WIDGETS to run on the offscreen
# platform; the others are GUI-less and need no platform at all.
function(arklet_add_test name)
    cmake_parse_arguments(ARG "WIDGETS" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
    target_link_libraries(${name} PRIVATE Qt6::Test ArkletTestSupport ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        ARKLET_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        ARKLET_BUILD_BUNDLE_DIR="${ARKLET_BUNDLE_DIR}"
        ARKLET_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
        ${ARG_DEFINITIONS})
    arklet_target_defaults(${name})
    add_test(NAME ${name} COMMAND ${name})
    set(env "")
    if(ARG_WIDGETS)
        set(env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

function(arklet_json_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The bundle's information dictionary, from the build settings of config/services.cmake.
function(arklet_write_info_json path)
    set(json "{}")
    foreach(pair
            "BundleIdentifier=ARKLET_BUNDLE_IDENTIFIER" "BundleName=ARKLET_BUNDLE_NAME"
            "BundleVersion=PROJECT_VERSION"
            "GitHubClientID=GITHUB_CLIENT_ID" "GitHubAppSlug=GITHUB_APP_SLUG" "DropboxAppKey=DROPBOX_APP_KEY"
            "GitHubWebHost=GITHUB_WEB_HOST" "GitHubAPIHost=GITHUB_API_HOST"
            "DropboxAPIHost=DROPBOX_API_HOST" "DropboxContentHost=DROPBOX_CONTENT_HOST"
            "DropboxWebHost=DROPBOX_WEB_HOST" "UpdateFeedURL=UPDATE_FEED_URL")
        string(REPLACE "=" ";" kv "${pair}")
        list(GET kv 0 key)
        list(GET kv 1 var)
        arklet_json_string(value "${${var}}")
        string(JSON json SET "${json}" "${key}" "${value}")
    endforeach()
    set(old "")
    if(EXISTS "${path}")
        file(READ "${path}" old)
    endif()
    if(NOT old STREQUAL "${json}\n")
        file(WRITE "${path}" "${json}\n")
    endif()
endfunction()
