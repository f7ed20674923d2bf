; keyl.d: TWOFOLD's work file for the address and real name items.
; KEYL holds one record per live user: the key text, which the index
; orders (equal keys kept), and the user's record number, 10 digits wide
; so that every 32-bit record number fits.
BEGIN SCHEMA
 1. KEYL
*thekey                  char           40   0
 usernum                 numeric i      10   0
END SCHEMA
