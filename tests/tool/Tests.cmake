# Tests of velmark-host (included from the velmark-host block of tools/).
