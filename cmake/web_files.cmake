# The page's files that both programs embed (cmake/embed_web.cmake).
set(QB_WEB_FILES
  ${CMAKE_SOURCE_DIR}/web/index.html
  ${CMAKE_SOURCE_DIR}/web/styles.css
  ${CMAKE_SOURCE_DIR}/web/i18n.js
  ${CMAKE_SOURCE_DIR}/web/app.js
  ${CMAKE_SOURCE_DIR}/web/logo.png)
