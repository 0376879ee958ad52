planted = true; return {}
