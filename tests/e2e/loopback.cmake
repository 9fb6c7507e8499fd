# Initial cache of the end-to-end tests' own build: every server the program talks
# to is a fake one on loopback. The shipped build never reads this file.
set(QB_API_BASE "http://127.0.0.1:47180/api/quillboard" CACHE STRING "")
set(QB_GOOGLE_AUTH_ENDPOINT "http://127.0.0.1:47181/auth" CACHE STRING "")
set(QB_UPDATE_ENDPOINT_1 "http://127.0.0.1:47182/one/latest.json" CACHE STRING "")
set(QB_UPDATE_ENDPOINT_2 "http://127.0.0.1:47183/two/latest.json" CACHE STRING "")
set(QB_BUILD_TESTS OFF CACHE BOOL "")
set(QB_BUILD_BENCH OFF CACHE BOOL "")
