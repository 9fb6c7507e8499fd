# Initial cache of the wine end-to-end suite's Windows build: every server the program
# talks to is a fake one on loopback, on ports of this suite's own (the Linux suite's are
# 47180-47183), so both suites can run at once. The shipped build never reads this file.
set(QB_API_BASE "http://127.0.0.1:47190/api/quillboard" CACHE STRING "")
set(QB_GOOGLE_AUTH_ENDPOINT "http://127.0.0.1:47191/auth" CACHE STRING "")
set(QB_UPDATE_ENDPOINT_1 "http://127.0.0.1:47192/one/latest.json" CACHE STRING "")
set(QB_UPDATE_ENDPOINT_2 "http://127.0.0.1:47193/two/latest.json" CACHE STRING "")
set(QB_BUILD_TESTS OFF CACHE BOOL "")
set(QB_BUILD_BENCH OFF CACHE BOOL "")
