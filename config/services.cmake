# Build settings of the services Arklet talks to. Fill these in for a release build; an empty value
# turns the feature off and the application says which setting is missing.
set(GITHUB_CLIENT_ID "" CACHE STRING "Client ID of the GitHub App used for device-flow sign-in")
set(GITHUB_APP_SLUG "" CACHE STRING "URL slug of the GitHub App (its installation page)")
set(DROPBOX_APP_KEY "" CACHE STRING "App key of the Dropbox app")

# Service hosts. The defaults are the real services; tests and local trials point them elsewhere.
set(ARKLET_BUNDLE_NAME "Arklet")
set(ARKLET_BUNDLE_IDENTIFIER "org.arklet.Arklet" CACHE STRING "Reverse-domain identifier of the application")
set(GITHUB_WEB_HOST "https://github.com" CACHE STRING "GitHub web host (device flow, App installation page)")
set(GITHUB_API_HOST "https://api.github.com" CACHE STRING "GitHub REST API host")
set(DROPBOX_API_HOST "https://api.dropboxapi.com" CACHE STRING "Dropbox API host")
set(DROPBOX_CONTENT_HOST "https://content.dropboxapi.com" CACHE STRING "Dropbox content host")
set(DROPBOX_WEB_HOST "https://www.dropbox.com" CACHE STRING "Dropbox web host (OAuth authorization page)")
set(UPDATE_FEED_URL "" CACHE STRING "Address of the update feed (appcast); empty turns update checks off")
