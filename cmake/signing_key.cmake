# The key and digest that verify signed downloads: build settings.
#   KESTRUN_SIGNING_KEY     PEM file of the RSA public key the server's signatures match;
#                           empty: a key pair is generated in the build tree (for tests,
#                           never for a release) with the openssl command.
#   KESTRUN_SIGNING_KEY_BITS size of that generated key (3072; 512 for the old servers).
#   KESTRUN_SIGNING_DIGEST  SHA256 (default) or SHA1 for a server that still signs that way.
# The agent gets the key as the base64 text of its DER RSAPublicKey in lines of 64
# characters, each ended by a line feed, in <build>/generated/signing_key.h.
set(KESTRUN_SIGNING_KEY "" CACHE FILEPATH "PEM public key that verifies signed downloads")
set(KESTRUN_SIGNING_KEY_BITS 3072 CACHE STRING "Bits of the generated signing key pair")
set(KESTRUN_SIGNING_DIGEST SHA256 CACHE STRING "Digest of signed downloads (SHA256 or SHA1)")
set_property(CACHE KESTRUN_SIGNING_DIGEST PROPERTY STRINGS SHA256 SHA1)

find_program(OPENSSL_COMMAND openssl REQUIRED)
set(KESTRUN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(signing_dir ${CMAKE_BINARY_DIR}/signing)
file(MAKE_DIRECTORY ${KESTRUN_GENERATED_DIR} ${signing_dir})

set(public_pem ${signing_dir}/public_rsa.pem)
if(KESTRUN_SIGNING_KEY)
  set(KESTRUN_TEST_SIGNING_PRIVATE_KEY "")
  set(public_in ${KESTRUN_SIGNING_KEY})
else()
  set(KESTRUN_TEST_SIGNING_PRIVATE_KEY ${signing_dir}/test_signing_key_${KESTRUN_SIGNING_KEY_BITS}.pem)
  if(NOT EXISTS ${KESTRUN_TEST_SIGNING_PRIVATE_KEY})
    execute_process(COMMAND ${OPENSSL_COMMAND} genpkey -algorithm RSA
                    -pkeyopt rsa_keygen_bits:${KESTRUN_SIGNING_KEY_BITS}
                    -out ${KESTRUN_TEST_SIGNING_PRIVATE_KEY} RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl could not generate the test signing key")
    endif()
  endif()
  set(public_in ${KESTRUN_TEST_SIGNING_PRIVATE_KEY})
endif()
set(pubin_flag)
if(KESTRUN_SIGNING_KEY)
  set(pubin_flag -pubin)
endif()
execute_process(COMMAND ${OPENSSL_COMMAND} rsa ${pubin_flag} -in ${public_in} -RSAPublicKey_out
                -out ${public_pem} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl could not read the signing key ${public_in}")
endif()
file(STRINGS ${public_pem} key_lines)
set(KESTRUN_SIGNING_KEY_TEXT "")
foreach(line ${key_lines})
  if(NOT line MATCHES "^-----")
    string(APPEND KESTRUN_SIGNING_KEY_TEXT "    \"${line}\\n\" \\\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${KESTRUN_GENERATED_DIR}/signing_key.h CONTENT
"// Generated from the signing-key build settings; not edited by hand.
#pragma once
#define KESTRUN_SIGNING_KEY_TEXT \\
${KESTRUN_SIGNING_KEY_TEXT}    \"\"
#define KESTRUN_SIGNING_DIGEST \"${KESTRUN_SIGNING_DIGEST}\"
" @ONLY)
