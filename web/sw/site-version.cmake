# Writes the site's service worker: SITE/sw.js from TEMPLATE, with the
# site's files (FILES, comma-separated, as served under SITE) listed in it
# and the site's version, a hash of those files and of the template, so
# that a release that changes any file of the site changes sw.js, and the
# browser installs the new version whole (sw.js says how).
#
#   cmake -DSITE=dir -DFILES=a.js,b.css -DTEMPLATE=sw.js -P site-version.cmake
string(REPLACE "," ";" files "${FILES}")
file(SHA256 "${TEMPLATE}" hash)
set(sums "${hash}  sw.js\n")
foreach(file IN LISTS files)
  file(SHA256 "${SITE}/${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
string(SHA256 version "${sums}")
string(SUBSTRING "${version}" 0 16 TOLVAN_SITE_VERSION)
list(JOIN files "', '" TOLVAN_SW_FILES)
set(TOLVAN_SW_FILES "'${TOLVAN_SW_FILES}'")
configure_file("${TEMPLATE}" "${SITE}/sw.js" @ONLY)
