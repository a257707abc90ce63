# Run at build time (cmake -P) by the msi targets: one installer, the same bytes from the same
# inputs wherever and whenever it is built.
#   -D WIXL=... -D PYTHON=... -D STAGE=dir -D WXS=file -D VERSION=x.y.z -D ARCH=x64|x86 -D OUTPUT=file
#   -D SIGN=command
# The ProductCode is derived from the version and the architecture, so a package of one version
# and architecture is one product however often it is built; the package code from what the
# package holds. The files go into the cabinet with the release's time (SOURCE_DATE_EPOCH).
set(namespace 9B66F4AB-4E0D-4C4A-90CF-D9849A025B37)  # the namespace of Quorvane's installer codes
string(UUID product_code NAMESPACE ${namespace} NAME "product ${VERSION} ${ARCH}" TYPE SHA1 UPPER)

set(files quorvane.exe quorvane.ico LICENSE.txt THIRD-PARTY-NOTICES.txt)
set(contents "${VERSION} ${ARCH}")
file(SHA256 ${WXS} digest)
string(APPEND contents " ${digest}")
foreach(name IN LISTS files)
  file(SHA256 ${STAGE}/${name} digest)
  string(APPEND contents " ${name} ${digest}")
endforeach()
string(UUID package_code NAMESPACE ${namespace} NAME "package ${contents}" TYPE SHA1 UPPER)

# A copy of the staged files, so their times can be set without touching the build's own.
get_filename_component(output_name ${OUTPUT} NAME)
set(work ${STAGE}/../msi-${output_name})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
foreach(name IN LISTS files)
  file(COPY_FILE ${STAGE}/${name} ${work}/${name})
endforeach()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch MATCHES "^[0-9]+$")
  foreach(name IN LISTS files)
    execute_process(COMMAND touch -d @${epoch} ${work}/${name} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
else()
  set(epoch "")
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" parts ${VERSION})
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
set(next_patch_version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch})
execute_process(
  COMMAND ${WIXL} -a ${ARCH} -D Version=${VERSION} -D NextPatchVersion=${next_patch_version}
          -D Arch=${ARCH} -D ProductCode=${product_code}
          -D ProgramFile=quorvane.exe -D IconFile=quorvane.ico -D LicenseFile=LICENSE.txt
          -D NoticesFile=THIRD-PARTY-NOTICES.txt -o ${OUTPUT} ${WXS}
  WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
# What wixl does not write: the start-at-login components' condition (it reads no Condition in a
# Component), and AUTOSTART among the properties an installation's server side takes from the
# command line (SecureCustomProperties, which wixl fills with the upgrade's own).
get_filename_component(msitools ${WIXL} DIRECTORY)
find_program(MSIBUILD msibuild HINTS ${msitools} REQUIRED)
find_program(MSIINFO msiinfo HINTS ${msitools} REQUIRED)
execute_process(COMMAND ${MSIINFO} export ${OUTPUT} Property OUTPUT_VARIABLE properties COMMAND_ERROR_IS_FATAL ANY)
if(NOT properties MATCHES "\nSecureCustomProperties\t([^\r\n]+)")
  message(FATAL_ERROR "${OUTPUT}: wixl wrote no SecureCustomProperties")
endif()
set(secure "${CMAKE_MATCH_1};AUTOSTART")
execute_process(COMMAND ${MSIBUILD} ${OUTPUT}
  -q "UPDATE `Component` SET `Condition` = 'AUTOSTART = \"1\"' WHERE `Component` = 'AutoStart' OR `Component` = 'AutoStartRemembered'"
  -q "UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/msi-summary.py ${OUTPUT} "{${package_code}}" ${epoch}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/sign.sh ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})
