# The options a user sets, named BREVOLL_<name>. Their first spelling,
# PELK_<name>, still works: given on the command line, in a cache or as a
# variable of a project that adds this tree, it sets BREVOLL_<name> and says
# so with a deprecation message. Our own code reads only the BREVOLL_ names;
# a read of an old name after this point is a configure error, so a use left
# behind cannot quietly expand to nothing.

# brevoll_take_old_spelling(<name>)
#   Carries PELK_<name> over to BREVOLL_<name>, once. A cache entry is moved
#   (so a later -DPELK_<name>=... is taken again); a plain variable of the
#   including project becomes a plain variable here, which option() honours.
macro(brevoll_take_old_spelling name)
  if(DEFINED CACHE{PELK_${name}})
    message(DEPRECATION "PELK_${name} is deprecated: set BREVOLL_${name} instead")
    get_property(brevoll_old_type CACHE PELK_${name} PROPERTY TYPE)
    get_property(brevoll_old_help CACHE PELK_${name} PROPERTY HELPSTRING)
    set(BREVOLL_${name} "$CACHE{PELK_${name}}" CACHE ${brevoll_old_type} "${brevoll_old_help}" FORCE)
    unset(PELK_${name} CACHE)
  endif()
  if(DEFINED PELK_${name})
    message(DEPRECATION "PELK_${name} is deprecated: set BREVOLL_${name} instead")
    set(BREVOLL_${name} "${PELK_${name}}")
  endif()
  pelk_forbid_variable(PELK_${name} "set BREVOLL_${name} instead")
endmacro()

# brevoll_option(<name> <help> <default>)
macro(brevoll_option name help default)
  brevoll_take_old_spelling(${name})
  option(BREVOLL_${name} "${help}" ${default})
endmacro()

# brevoll_cache_path(<name> <default> <help>)
macro(brevoll_cache_path name default help)
  brevoll_take_old_spelling(${name})
  set(BREVOLL_${name} "${default}" CACHE PATH "${help}")
endmacro()
